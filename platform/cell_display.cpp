#include "platform/cell_display.h"

#include <algorithm>

namespace addrsieve {
namespace {

// A console that answers with an empty buffer or a cursor outside it is no
// place to write: a run there would have no room and the loop no end.
bool usable(const screen_geometry& screen) {
  return screen.width > 0 && screen.height > 0 && screen.cursor.x >= 0 &&
         screen.cursor.x < screen.width && screen.cursor.y >= 0 && screen.cursor.y < screen.height;
}

}  // namespace

void console_cells::scroll_up_rows(int width, int height, int count, cell blank) {
  for (int i = 0; i < count; ++i) scroll_up(width, height, blank);
}

void console_cells::write_rows(int top, int width, std::span<const cell> rows) {
  const auto row_size = static_cast<std::size_t>(width);
  for (int y = top; rows.size() >= row_size && row_size > 0; ++y) {
    for (std::size_t x = 0; x < row_size; x += cell_display::staging_cells) {
      const std::size_t count = std::min(cell_display::staging_cells, row_size - x);
      write_run({static_cast<int>(x), y}, rows.subspan(x, count));
    }
    rows = rows.subspan(row_size);
  }
}

void held_cells::hold() {
  if (holding_) return;
  if (!console_.read_geometry(screen_) || !usable(screen_)) return;
  holding_ = true;
  room_rows_ = std::min(static_cast<int>(room_cells / static_cast<std::size_t>(screen_.width)),
                        screen_.height);
}

void held_cells::release() noexcept {
  if (!holding_) return;
  write_held();
  if (cursor_moved_) console_.place_cursor(screen_.cursor);
  holding_ = false;
  cursor_moved_ = false;
}

bool held_cells::read_geometry(screen_geometry& now) {
  if (!holding_) return console_.read_geometry(now);
  now = screen_;
  return true;
}

void held_cells::write_run(cell_position at, std::span<const cell> run) {
  if (!holding_) {
    console_.write_run(at, run);
    return;
  }
  const int first_held = screen_.height - held_rows_;
  if (at.y < first_held) {
    // A row above the held ones: on the console it is still held_rows_
    // rows further down.
    console_.write_run({at.x, at.y + held_rows_}, run);
    return;
  }
  if (at.y >= screen_.height || at.x < 0 || at.x >= screen_.width) return;
  const auto start = static_cast<std::size_t>((at.y - first_held) * screen_.width + at.x);
  const std::size_t count = std::min(run.size(), static_cast<std::size_t>(screen_.width - at.x));
  std::copy_n(run.begin(), count, rows_.begin() + static_cast<std::ptrdiff_t>(start));
}

void held_cells::scroll_up(int width, int height, cell blank) {
  if (!holding_ || width != screen_.width || height != screen_.height) {
    console_.scroll_up(width, height, blank);
    return;
  }
  if (held_rows_ == room_rows_) write_held();
  if (room_rows_ == 0) {
    // Rows wider than the room: each scroll is made as it comes.
    console_.scroll_up(width, height, blank);
    return;
  }
  blank_ = blank;
  const auto row_size = static_cast<std::size_t>(width);
  const auto held = row_size * static_cast<std::size_t>(held_rows_);
  std::fill_n(rows_.begin() + static_cast<std::ptrdiff_t>(held), row_size, blank);
  ++held_rows_;
}

void held_cells::place_cursor(cell_position at) {
  if (!holding_) {
    console_.place_cursor(at);
    return;
  }
  screen_.cursor = at;
  cursor_moved_ = true;
}

void held_cells::write_held() noexcept {
  if (held_rows_ == 0) return;
  // As many scrolls of one row each, at once; with every row held, the
  // write below replaces them all and no scroll is needed.
  if (held_rows_ < screen_.height) {
    console_.scroll_up_rows(screen_.width, screen_.height, held_rows_, blank_);
  }
  const std::size_t cells =
      static_cast<std::size_t>(held_rows_) * static_cast<std::size_t>(screen_.width);
  console_.write_rows(screen_.height - held_rows_, screen_.width,
                      std::span<const cell>(rows_.data(), cells));
  held_rows_ = 0;
}

void cell_display::show_line(std::wstring_view text) {
  write_text(text);
  end_line();
}

void cell_display::scroll_up(const screen_geometry& screen) {
  console_.scroll_up(screen.width, screen.height, cell{L' ', attribute});
}

void cell_display::write_text(std::wstring_view text) {
  if (text.empty()) return;
  screen_geometry screen;
  if (!console_.read_geometry(screen) || !usable(screen)) return;
  int x = screen.cursor.x;
  int row = screen.cursor.y;
  while (!text.empty()) {
    if (scroll_pending_) {
      scroll_pending_ = false;
      scroll_up(screen);
    }
    // Never past the row's end, never more than the staging area holds
    // (rows may be wider than it).
    const auto room = static_cast<std::size_t>(screen.width - x);
    const std::size_t count = std::min({text.size(), room, staging_cells});
    for (std::size_t i = 0; i < count; ++i) staging_[i] = cell{text[i], attribute};
    console_.write_run({x, row}, std::span<const cell>(staging_.data(), count));
    text.remove_prefix(count);
    x += static_cast<int>(count);
    if (x == screen.width) {
      x = 0;
      if (row == screen.height - 1) {
        scroll_pending_ = true;
      } else {
        ++row;
      }
    }
  }
  console_.place_cursor({x, row});
}

void cell_display::end_line() {
  screen_geometry screen;
  if (!console_.read_geometry(screen) || !usable(screen)) return;
  const int last_row = screen.height - 1;
  if (screen.cursor.y != last_row) {
    console_.place_cursor({0, screen.cursor.y + 1});
    scroll_pending_ = false;
    return;
  }
  if (scroll_pending_) {
    scroll_pending_ = false;
    scroll_up(screen);
  }
  scroll_up(screen);
  console_.place_cursor({0, last_row});
}

}  // namespace addrsieve
