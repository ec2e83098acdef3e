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
