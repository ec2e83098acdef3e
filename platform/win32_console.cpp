// The display on a Windows console, drawn straight into the cells of its
// screen buffer, and standard output as a plain byte stream (WriteFile: no
// C runtime in between, so no CR is ever added).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/cell_display.h"
#include "platform/console.h"
#include "platform/win32_support.h"

namespace addrsieve {
namespace {

// The console operations that cell_display needs, made on one console
// handle. Results are not examined: on a handle that is no console every
// call fails and nothing is shown.
class win32_console_cells final : public console_cells {
 public:
  explicit win32_console_cells(HANDLE target) : target_(target) {}

  bool read_geometry(screen_geometry& now) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(target_, &info)) return false;
    now = {{info.dwCursorPosition.X, info.dwCursorPosition.Y}, info.dwSize.X, info.dwSize.Y};
    return true;
  }

  void write_run(cell_position at, std::span<const cell> run) override {
    CHAR_INFO cells[cell_display::staging_cells];
    const std::size_t count = std::min(run.size(), std::size(cells));
    if (count == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
      cells[i].Char.UnicodeChar = run[i].character;
      cells[i].Attributes = run[i].attribute;
    }
    // Positions come from the console's own 16-bit coordinates and a run
    // never passes the row's end, so every value fits a SHORT.
    const auto width = static_cast<SHORT>(count);
    SMALL_RECT target{to_short(at.x), to_short(at.y), to_short(at.x + width - 1), to_short(at.y)};
    WriteConsoleOutputW(target_, cells, COORD{width, 1}, COORD{0, 0}, &target);
  }

  void scroll_up(int width, int height, cell blank) override {
    const SMALL_RECT rows_below_top{0, 1, to_short(width - 1), to_short(height - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = blank.character;
    fill.Attributes = blank.attribute;
    ScrollConsoleScreenBufferW(target_, &rows_below_top, nullptr, COORD{0, 0}, &fill);
  }

  void place_cursor(cell_position at) override {
    SetConsoleCursorPosition(target_, COORD{to_short(at.x), to_short(at.y)});
  }

 private:
  static SHORT to_short(int value) { return static_cast<SHORT>(value); }

  HANDLE target_;
};

class win32_display final : public display {
 public:
  // target shows every line; problems (null: none) receives the problem
  // lines as well.
  win32_display(HANDLE target, HANDLE problems)
      : cells_(target), screen_(cells_), problems_(problems) {}

  void display_line(std::string_view text) override { screen_.show_line(win32::to_wide(text)); }

  void problem_line(std::string_view text) override {
    display_line(text);
    if (problems_ != nullptr) write_inert(text);
  }

 private:
  // Writes text and CR LF to the problems handle through a fixed buffer,
  // never the heap (the line may say that memory ran out), with control
  // bytes shown as "?". Nothing to do if a write fails.
  void write_inert(std::string_view text) {
    std::size_t used = 0;
    const auto flush = [&] {
      DWORD written = 0;
      win32::guarded([&] {
        return WriteFile(problems_, chunk_, static_cast<DWORD>(used), &written, nullptr);
      });
      used = 0;
    };
    for (const char byte : text) {
      const auto value = static_cast<unsigned char>(byte);
      chunk_[used++] = value < 32 || value == 127 ? '?' : byte;
      if (used == sizeof chunk_) flush();
    }
    if (used + 2 > sizeof chunk_) flush();
    chunk_[used++] = '\r';
    chunk_[used++] = '\n';
    flush();
  }

  win32_console_cells cells_;
  cell_display screen_;
  HANDLE problems_;
  char chunk_[1024];
};

// Windows reports a reader that has gone away as one of these.
bool reader_gone(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

class win32_standard_output final : public standard_output {
 public:
  explicit win32_standard_output(HANDLE out) : out_(out) {}

  // Two writes per line and nothing held back: whoever reads standard
  // output receives each line as soon as it is written.
  void stdout_line(std::string_view text) override {
    if (!text.empty()) send(text);
    send("\r\n");
  }

  io_status finish() override {
    return failure_.empty() ? io_status::success() : io_status::failure(failure_);
  }

 private:
  static constexpr std::size_t max_write_step = std::size_t{1} << 30;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto step = static_cast<DWORD>(std::min(bytes.size(), max_write_step));
      DWORD written = 0;
      const auto write = win32::guarded(
          [&] { return WriteFile(out_, bytes.data(), step, &written, nullptr); });
      if (!write.value || write.error != 0 || written == 0) {
        note_failure(write.error);
        return;
      }
      bytes.remove_prefix(written);
    }
  }

  // The first failure is kept for finish() to report; later lines are
  // still attempted.
  void note_failure(DWORD error) {
    if (reader_gone(error) || !failure_.empty()) return;
    failure_ = error != 0 ? win32::error_reason(error) : "the write was cut short";
  }

  HANDLE out_;
  std::string failure_;
};

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// The cursor shape is left alone unless neither the display nor standard
// output has a visible one.
bool has_cursor_shape(HANDLE handle) {
  CONSOLE_CURSOR_INFO cursor{};
  return GetConsoleCursorInfo(handle, &cursor) != 0 && cursor.dwSize != 0;
}

}  // namespace

std::unique_ptr<display> make_display() {
  const HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Standard output when it is the console; otherwise standard error, which
  // shows nothing when it is not a console either.
  const HANDLE target = is_console(output) ? output : error_handle;
  SetConsoleMode(target, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  // No line input, no echo, no processed input: Ctrl+C typed during the run
  // is an ordinary key press. Fails harmlessly when input is no console.
  SetConsoleMode(input, 0);
  if (!has_cursor_shape(target) && !has_cursor_shape(output)) {
    const CONSOLE_CURSOR_INFO visible{10, TRUE};
    SetConsoleCursorInfo(target, &visible);
  }
  // Standard error that is no console (a file, a pipe) gets the problem
  // lines too; a console shows them already.
  const bool problems_elsewhere = !is_console(error_handle) && error_handle != nullptr &&
                                  error_handle != INVALID_HANDLE_VALUE &&
                                  GetFileType(error_handle) != FILE_TYPE_UNKNOWN;
  return std::make_unique<win32_display>(target, problems_elsewhere ? error_handle : nullptr);
}

std::unique_ptr<standard_output> make_standard_output() {
  return std::make_unique<win32_standard_output>(GetStdHandle(STD_OUTPUT_HANDLE));
}

}  // namespace addrsieve
