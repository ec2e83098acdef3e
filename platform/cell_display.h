#pragma once
// The display drawn straight into the character cells of a console screen
// buffer: runs of cells written at the cursor, wrapping at the end of a row,
// scrolling the whole buffer at its bottom, lines ended by moving the cursor.
// The logic is written against a few console operations, so that it runs
// the same against the real console and against a screen held in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace addrsieve {

// One character cell: a UTF-16 unit and its colours.
struct cell {
  wchar_t character = L' ';
  std::uint16_t attribute = 0;
};

struct cell_position {
  int x = 0;  // column, 0 at the left
  int y = 0;  // row, 0 at the top
};

// The cursor and the size of the whole screen buffer (not of the window).
struct screen_geometry {
  cell_position cursor;
  int width = 0;
  int height = 0;
};

class console_cells {
 public:
  virtual ~console_cells() = default;
  // The cursor and buffer size as they are now; false when they cannot be
  // read (no console).
  virtual bool read_geometry(screen_geometry& now) = 0;
  // Replaces the cells of row at.y from column at.x on with run, which never
  // reaches past the row's end. The cursor stays.
  virtual void write_run(cell_position at, std::span<const cell> run) = 0;
  // Moves rows 1 to height - 1 up one row: row 0 is lost, the bottom row is
  // filled with blank. The cursor stays.
  virtual void scroll_up(int width, int height, cell blank) = 0;
  virtual void place_cursor(cell_position at) = 0;
};

class cell_display {
 public:
  // The colours of every cell shown and of every row brought in by a
  // scroll: light grey on black.
  static constexpr std::uint16_t attribute = 7;
  // Cells in the staging area, the most that one run writes.
  static constexpr std::size_t staging_cells = 256;

  explicit cell_display(console_cells& console) : console_(console) {}

  // Shows text from the cursor on, continuing at column 0 of the next row
  // where a row is full, then ends the line: the cursor stands at column 0
  // of the following row. Every unit takes a cell; none is interpreted.
  // Nothing is shown when the console cannot be read.
  void show_line(std::wstring_view text);

 private:
  void write_text(std::wstring_view text);
  void end_line();
  void scroll_up(const screen_geometry& screen);

  console_cells& console_;
  // Set when text filled the bottom row up to its last column: the scroll
  // that makes room for the next row waits until something follows.
  bool scroll_pending_ = false;
  std::array<cell, staging_cells> staging_{};
};

}  // namespace addrsieve
