// The display on a Windows console, drawn straight into the cells of its
// screen buffer, and standard output as a plain byte stream (WriteFile: no
// C runtime in between, so no CR is ever added).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "platform/cell_display.h"
#include "platform/console.h"
#include "platform/win32_console.h"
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

  void scroll_up_rows(int width, int height, int count, cell blank) override {
    const SMALL_RECT rows_kept{0, to_short(count), to_short(width - 1), to_short(height - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = blank.character;
    fill.Attributes = blank.attribute;
    ScrollConsoleScreenBufferW(target_, &rows_kept, nullptr, COORD{0, 0}, &fill);
  }

  // One call: the rows come from held_cells, never more than its room
  // (well below the 64 KiB that one call may carry).
  void write_rows(int top, int width, std::span<const cell> rows) override {
    const std::size_t count = std::min(rows.size(), rows_.size());
    if (width <= 0 || count < static_cast<std::size_t>(width)) return;
    const auto height = static_cast<int>(count / static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < count; ++i) {
      rows_[i].Char.UnicodeChar = rows[i].character;
      rows_[i].Attributes = rows[i].attribute;
    }
    SMALL_RECT target{0, to_short(top), to_short(width - 1), to_short(top + height - 1)};
    WriteConsoleOutputW(target_, rows_.data(), COORD{to_short(width), to_short(height)},
                        COORD{0, 0}, &target);
  }

 private:
  static SHORT to_short(int value) { return static_cast<SHORT>(value); }

  HANDLE target_;
  std::array<CHAR_INFO, held_cells::room_cells> rows_{};
};

class win32_display final : public display {
 public:
  // target shows every line; problems (null: none) receives the problem
  // lines as well.
  // shows: target is a console; otherwise nothing is drawn at all.
  win32_display(HANDLE target, bool shows, HANDLE problems)
      : cells_(target), held_(cells_), screen_(held_), shows_(shows), problems_(problems) {}

  void display_line(std::string_view text) override {
    if (shows_) screen_.show_line(win32::to_wide(text));
  }

  void problem_line(std::string_view text) override {
    display_line(text);
    if (problems_ != nullptr) write_inert(text);
  }

  bool shows_lines() const noexcept override { return shows_; }

  // A batch's lines, one after another at the bottom of the buffer, would
  // each scroll the whole buffer (thousands of rows): held back, their rows
  // come in with one scroll.
  void begin_batch() override {
    if (shows_) held_.hold();
  }
  void end_batch() noexcept override { held_.release(); }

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
  held_cells held_;
  cell_display screen_;
  bool shows_;
  HANDLE problems_;
  char chunk_[1024];
};

// Windows reports a reader that has gone away as one of these (Wine, for a
// pipe of the system beneath whose reader has closed it, as "not
// connected").
bool reader_gone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

class win32_standard_output final : public standard_output {
 public:
  // To a file or a pipe, lines are gathered into a block and the block is
  // written when full: one write per line costs far more than the line's
  // bytes. The block's room is taken now, while memory is plentiful, so
  // that writing the list never allocates (it must be written also when the
  // list filled the memory); with memory short even now, a smaller one, or
  // none. To the console, each line goes out as it comes.
  win32_standard_output(HANDLE out, bool to_console) : out_(out) {
    if (to_console) return;
    try {
      block_.resize(block_size);
    } catch (const std::bad_alloc&) {
      try {
        block_.resize(small_block_size);
      } catch (const std::bad_alloc&) {
        // No block: each line is written as it comes.
      }
    }
  }

  // What is still held is written: the lines handed over reach standard
  // output even when finish() was never called.
  ~win32_standard_output() override {
    try {
      write_block();
    } catch (const std::bad_alloc&) {
      // Its failure could not be kept; nobody would ask for it anyway.
    }
  }

  void stdout_line(std::string_view text) override {
    const std::size_t room = block_.size();
    if (text.size() + 2 > room) {
      // Longer than a block (or no block at all): written straight from
      // where it is, after everything before it.
      write_block();
      if (!text.empty()) send(text);
      send("\r\n");
      return;
    }
    if (used_ + text.size() + 2 > room) write_block();
    char* const end = block_.data() + used_;
    std::memcpy(end, text.data(), text.size());
    end[text.size()] = '\r';
    end[text.size() + 1] = '\n';
    used_ += text.size() + 2;
  }

  io_status finish() override {
    write_block();
    return failure_.empty() ? io_status::success() : io_status::failure(failure_);
  }

 private:
  static constexpr std::size_t block_size = 256 * 1024;
  static constexpr std::size_t small_block_size = 64 * 1024;
  static constexpr std::size_t max_write_step = std::size_t{1} << 30;

  void write_block() {
    if (used_ == 0) return;
    send(std::string_view(block_.data(), used_));
    used_ = 0;
  }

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
  // still attempted. A reader that went away chose to stop reading: not a
  // failure of the list.
  void note_failure(DWORD error) {
    if (reader_gone(error) || !failure_.empty()) return;
    failure_ = error != 0 ? win32::error_reason(error) : "the write was cut short";
  }

  HANDLE out_;
  std::string block_;  // block_size bytes, fewer when memory was short, none to a console
  std::size_t used_ = 0;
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
  // Neither handle a console: nothing can be shown, and nothing is drawn.
  return std::make_unique<win32_display>(target, is_console(target),
                                         problems_elsewhere ? error_handle : nullptr);
}

std::unique_ptr<standard_output> make_standard_output() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return std::make_unique<win32_standard_output>(output, is_console(output));
}

namespace win32 {
namespace {

// The modes found at start, for the control handler (another thread) as
// well: written before the handler is installed, only read after.
struct kept_mode {
  HANDLE console = nullptr;
  DWORD mode = 0;
  bool kept = false;
};
std::array<kept_mode, 3> kept_modes;

void put_modes_back() noexcept {
  for (const kept_mode& kept : kept_modes) {
    if (kept.kept) SetConsoleMode(kept.console, kept.mode);
  }
}

// Every event that reaches the handler ends the run: the list is left
// incomplete, so the exit status says that it was interrupted.
BOOL WINAPI end_on_control_event(DWORD /*event*/) {
  put_modes_back();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

console_keeper::console_keeper() {
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < kept_modes.size(); ++i) {
    kept_mode& kept = kept_modes[i];
    kept.console = GetStdHandle(handles[i]);
    kept.kept = GetConsoleMode(kept.console, &kept.mode) != 0;
  }
  SetConsoleCtrlHandler(end_on_control_event, TRUE);
}

console_keeper::~console_keeper() {
  SetConsoleCtrlHandler(end_on_control_event, FALSE);
  put_modes_back();
  kept_modes = {};
}

}  // namespace win32

}  // namespace addrsieve
