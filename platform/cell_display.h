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
  // Moves rows count to height - 1 up by count rows (0 < count < height):
  // rows 0 to count - 1 are lost, the bottom count rows are filled with
  // blank. The cursor stays. By default, count scrolls of one row.
  virtual void scroll_up_rows(int width, int height, int count, cell blank);
  // Replaces whole rows, from row top down: rows holds them one after
  // another, width cells each. The cursor stays. By default, runs of at
  // most cell_display::staging_cells cells.
  virtual void write_rows(int top, int width, std::span<const cell> rows);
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

// The console operations of a burst of lines held back, to be made at its
// end in a few calls: the rows that its line ends scroll in are kept here,
// and the scrolls and those rows reach the console together, as one scroll
// of several rows and one write of the rows. The console ends up with the
// same cells and cursor as when each operation is made as it comes, provided
// nothing else writes to it meanwhile; between bursts every operation goes
// straight through.
class held_cells final : public console_cells {
 public:
  // The most cells held back; a burst whose rows would need more has them
  // written on the way.
  static constexpr std::size_t room_cells = 8192;

  explicit held_cells(console_cells& console) : console_(console) {}

  // Starts a burst: the cursor and size are read now and followed here until
  // release. Nothing is held when they cannot be read.
  void hold();
  // Ends the burst: whatever was held reaches the console.
  void release() noexcept;

  bool read_geometry(screen_geometry& now) override;
  void write_run(cell_position at, std::span<const cell> run) override;
  void scroll_up(int width, int height, cell blank) override;
  void place_cursor(cell_position at) override;

 private:
  void write_held() noexcept;

  console_cells& console_;
  bool holding_ = false;
  screen_geometry screen_;  // the console as it is once the held operations are made
  bool cursor_moved_ = false;
  // The bottom held_rows_ rows of the screen are held here (so many scrolls
  // are yet to be made); at most room_rows_ of them.
  int held_rows_ = 0;
  int room_rows_ = 0;
  cell blank_{};
  std::array<cell, room_cells> rows_{};
};

}  // namespace addrsieve
