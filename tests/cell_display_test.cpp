// The console display's wrapping, scrolling and line ends, against a screen
// held in memory.

#include "platform/cell_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace addrsieve {
namespace {

// A screen buffer of cells and a cursor that behaves as the console's own:
// runs must stay inside one row, scrolls move rows 1 to H - 1 up.
class memory_screen final : public console_cells {
 public:
  // Cells not yet written keep this attribute, so tests can tell them from cells the display
  // wrote.
  static constexpr std::uint16_t old_colours = 0x1e;  // yellow on blue, before the tool

  // Every cell starts as '.' in old_colours, which is what untouched and over_old expect to find.
  memory_screen(int width, int height)
      : width_(width), height_(height),
        cells_(static_cast<std::size_t>(width * height), cell{L'.', old_colours}) {}

  // When false, read_geometry fails, as for a console whose screen buffer can't be read.
  bool readable = true;
  cell_position cursor;
  int runs_written = 0;
  int scrolls = 0;
  // Length of the longest single run, to check that runs are cut at the staging area's size.
  std::size_t longest_run = 0;

  bool read_geometry(screen_geometry& now) override {
    if (!readable) return false;
    now = {cursor, width_, height_};
    return true;
  }
  // Runs must be non-empty and end within their row; cells land left to right from at.
  void write_run(cell_position at, std::span<const cell> run) override {
    ++runs_written;
    longest_run = std::max(longest_run, run.size());
    EXPECT_FALSE(run.empty());
    EXPECT_LE(at.x + static_cast<int>(run.size()), width_) << "a run crosses the row's end";
    for (std::size_t i = 0; i < run.size(); ++i) at_cell(at.x + static_cast<int>(i), at.y) = run[i];
  }
  // Row 0 is lost, each lower row moves up one, and the bottom row is filled with blank; the size
  // passed must be the screen's own.
  void scroll_up(int width, int height, cell blank) override {
    ++scrolls;
    EXPECT_EQ(width, width_);
    EXPECT_EQ(height, height_);
    for (int y = 1; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) at_cell(x, y - 1) = at_cell(x, y);
    }
    for (int x = 0; x < width_; ++x) at_cell(x, height_ - 1) = blank;
  }
  void place_cursor(cell_position at) override { cursor = at; }

  // With native_blocks, several rows move and rows are written in one
  // call each, as a console does; otherwise the interface's own way, one
  // row and one run at a time.
  bool native_blocks = false;
  // These count only the native block calls; calls() adds them to the single-row counts.
  int block_scrolls = 0;
  int rows_written = 0;
  // Moves rows count to height - 1 up by count and fills the last count rows with blank; count
  // must leave at least one row to move.
  void scroll_up_rows(int width, int height, int count, cell blank) override {
    if (!native_blocks) {
      console_cells::scroll_up_rows(width, height, count, blank);
      return;
    }
    ++block_scrolls;
    EXPECT_EQ(width, width_);
    EXPECT_EQ(height, height_);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, height_);
    for (int y = count; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) at_cell(x, y - count) = at_cell(x, y);
    }
    for (int y = height_ - count; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) at_cell(x, y) = blank;
    }
  }
  // rows holds whole rows end to end, placed from row top down, and must not reach past the last
  // row.
  void write_rows(int top, int width, std::span<const cell> rows) override {
    if (!native_blocks) {
      console_cells::write_rows(top, width, rows);
      return;
    }
    ++rows_written;
    EXPECT_EQ(width, width_);
    EXPECT_EQ(rows.size() % static_cast<std::size_t>(width_), 0u);
    EXPECT_LE(top + static_cast<int>(rows.size() / static_cast<std::size_t>(width_)), height_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      at_cell(static_cast<int>(i % static_cast<std::size_t>(width_)),
              top + static_cast<int>(i / static_cast<std::size_t>(width_))) = rows[i];
    }
  }
  // Every call that changes the screen, so a held burst can be compared with lines shown one by
  // one.
  int calls() const { return runs_written + scrolls + block_scrolls + rows_written; }
  bool same_cells(const memory_screen& other) const {
    return std::equal(cells_.begin(), cells_.end(), other.cells_.begin(), other.cells_.end(),
                      [](const cell& a, const cell& b) {
                        return a.character == b.character && a.attribute == b.attribute;
                      });
  }

  // The characters of row y.
  std::wstring row(int y) {
    std::wstring text;
    for (int x = 0; x < width_; ++x) text += at_cell(x, y).character;
    return text;
  }
  std::uint16_t attribute(int x, int y) { return at_cell(x, y).attribute; }

 private:
  // at throws for a position outside the buffer, so a stray write fails the test rather than
  // landing in another cell.
  cell& at_cell(int x, int y) { return cells_.at(static_cast<std::size_t>(y * width_ + x)); }

  int width_, height_;
  std::vector<cell> cells_;
};

// A to Z repeated, so position 80 is C again; letters(81) therefore leaves C alone on the next
// row.
std::wstring letters(std::size_t count) {
  std::wstring text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<wchar_t>(L'A' + i % 26);
  return text;
}
// One row as the constructor leaves it.
const std::wstring untouched(80, L'.');
// One row as a scroll brings it in.
const std::wstring blank(80, L' ');
// text padded with the screen's old contents to a row of 80 cells.
std::wstring over_old(const std::wstring& text) { return text + untouched.substr(text.size()); }

// Each unit converted to a char, so failures print as plain text; these tests use only ASCII
// units.
std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

TEST(cell_display, wraps_at_the_row_end_and_scrolls_late_at_the_bottom) {
  struct row {
    const char* what;
    int start_row;
    std::wstring text;
    std::vector<std::pair<int, std::wstring>> rows;  // row -> its 80 characters
    cell_position cursor;
    int scrolls;
  };
  const std::wstring abc = L"abc";
  // A row filled exactly still moves the cursor on, and the line end moves one more: 80 letters on
  // row 0 leave the cursor on row 2, and on row 24 the deferred scroll and the line end's scroll
  // together lift the text to row 22.
  const row rows[] = {
      {"80 characters fill row 0; row 1 is left alone", 0, letters(80),
       {{0, letters(80)}, {1, untouched}}, {0, 2}, 0},
      {"the 81st character starts row 1", 0, letters(81),
       {{0, letters(80)}, {1, over_old(L"C")}, {2, untouched}}, {0, 2}, 0},
      {"an empty line moves the cursor only", 5, L"", {{5, untouched}, {6, untouched}}, {0, 6}, 0},
      {"a short line on the last row", 24, abc,
       {{23, over_old(abc)}, {24, blank}}, {0, 24}, 1},
      {"a full last row: the late scroll plus the line end's own", 24, letters(80),
       {{22, letters(80)}, {23, blank}, {24, blank}}, {0, 24}, 2},
      {"a last row and 20 more", 24, letters(100),
       {{22, letters(80)}, {23, letters(100).substr(80) + std::wstring(60, L' ')}, {24, blank}},
       {0, 24}, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_screen screen(80, 25);
    screen.cursor = {0, r.start_row};
    // An F on row 0 marks the top row, so the check below can see that a scroll moved it off the
    // screen.
    if (r.start_row == 24) screen.write_run({0, 0}, std::vector<cell>(1, cell{L'F', 7}));
    cell_display display(screen);
    display.show_line(r.text);
    for (const auto& [y, expected] : r.rows) {
      SCOPED_TRACE("row " + std::to_string(y));
      EXPECT_EQ(narrow(screen.row(y)), narrow(expected));
    }
    EXPECT_EQ(screen.cursor.x, r.cursor.x);
    EXPECT_EQ(screen.cursor.y, r.cursor.y);
    EXPECT_EQ(screen.scrolls, r.scrolls);
    if (r.scrolls > 0) {
      EXPECT_EQ(screen.row(0).find(L'F'), std::wstring::npos) << "row 0 is gone";
    }
  }
}

TEST(cell_display, every_cell_it_touches_is_light_grey_on_black) {
  memory_screen screen(80, 25);
  screen.cursor = {70, 23};
  cell_display display(screen);
  display.show_line(letters(95));  // 10 cells on row 23, 80 on row 24, 5 after a scroll
  display.show_line(L"x");
  // Rows 20 to 24 after three scrolls: the text, then the blank rows brought in.
  for (int y = 20; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      // Original row 23 is now row 20, where only columns 70 on were written; rows 21 to 24 hold
      // written text or blank rows brought in by scrolls, and those blanks must carry the
      // display's attribute too.
      const bool written_or_scrolled_in = y >= 21 || x >= 70;
      if (written_or_scrolled_in) {
        ASSERT_EQ(screen.attribute(x, y), cell_display::attribute) << x << "," << y;
      } else {
        ASSERT_EQ(screen.attribute(x, y), memory_screen::old_colours) << x << "," << y;
      }
    }
  }
  // The final x moved up one row through the scroll of its own line end.
  EXPECT_EQ(narrow(screen.row(23)), narrow(L"x" + std::wstring(79, L' ')));
}

TEST(cell_display, consecutive_lines_follow_each_other) {
  memory_screen screen(80, 25);
  screen.cursor = {0, 0};
  cell_display display(screen);
  // The empty line moves the cursor from row 1 to row 2 without writing, which leaves row 1
  // untouched.
  for (const wchar_t* line : {L"one", L"", L"three"}) display.show_line(line);
  EXPECT_EQ(narrow(screen.row(0)), narrow(over_old(L"one")));
  EXPECT_EQ(narrow(screen.row(1)), narrow(untouched));
  EXPECT_EQ(narrow(screen.row(2)), narrow(over_old(L"three")));
  EXPECT_EQ(screen.cursor.y, 3);
  // One run per row touched.
  EXPECT_EQ(screen.runs_written, 2);
}

TEST(cell_display, control_units_take_a_cell_like_any_other) {
  memory_screen screen(80, 25);
  cell_display display(screen);
  // Seven units, CR, LF, tab, backspace and bell among them, fill seven cells instead of moving
  // the cursor; only the end of the line moves it, to row 1.
  const std::wstring text = L"a\r\n\t\b\x07z";
  display.show_line(text);
  EXPECT_EQ(narrow(screen.row(0)), narrow(over_old(text)));
  EXPECT_EQ(screen.cursor.y, 1);
}

TEST(cell_display, rows_wider_than_the_staging_area_take_several_runs) {
  // Rows of 600 cells are wider than the staging area, so one row needs several runs; 700 letters
  // fill row 0 and put 100 on row 1.
  memory_screen screen(600, 3);
  cell_display display(screen);
  display.show_line(letters(700));
  EXPECT_EQ(screen.longest_run, cell_display::staging_cells);
  EXPECT_EQ(screen.runs_written, 4);  // 256 + 256 + 88 on row 0, 100 on row 1
  EXPECT_EQ(narrow(screen.row(0)), narrow(letters(600)));
  EXPECT_EQ(narrow(screen.row(1).substr(0, 100)), narrow(letters(700).substr(600)));
  EXPECT_EQ(screen.cursor.y, 2);
}

TEST(cell_display, shows_nothing_where_the_console_cannot_be_read) {
  memory_screen screen(80, 25);
  // Geometry can't be read, so nothing is written and the cursor stays where it was.
  screen.readable = false;
  screen.cursor = {3, 4};
  cell_display display(screen);
  display.show_line(L"text");  // must return, not loop
  EXPECT_EQ(screen.runs_written, 0);
  EXPECT_EQ(screen.cursor.x, 3);
  EXPECT_EQ(screen.cursor.y, 4);
}

TEST(cell_display, a_cursor_outside_the_buffer_shows_nothing) {
  // Each position is one step outside the 80 by 25 buffer: x at the width, y at the height, and x
  // below 0.
  for (const cell_position cursor : {cell_position{80, 0}, cell_position{0, 25}, cell_position{-1, 0}}) {
    SCOPED_TRACE(std::to_string(cursor.x) + "," + std::to_string(cursor.y));
    memory_screen screen(80, 25);
    screen.cursor = cursor;
    cell_display display(screen);
    display.show_line(L"text");
    EXPECT_EQ(screen.runs_written, 0);
    EXPECT_EQ(screen.scrolls, 0);
  }
}

// Lines of lengths that wrap, fill a row exactly, or are empty, with
// letters that tell them apart.
std::vector<std::wstring> mixed_lines(std::size_t count, int width) {
  // Empty, short, one under, exactly, one over and twice the width, so lines end mid-row, at a
  // row's end and past it.
  const std::size_t lengths[] = {0,
                                 3,
                                 static_cast<std::size_t>(width),
                                 static_cast<std::size_t>(width) - 1,
                                 static_cast<std::size_t>(width) + 1,
                                 17,
                                 2 * static_cast<std::size_t>(width),
                                 40};
  std::vector<std::wstring> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::wstring line = letters(lengths[i % std::size(lengths)]);
    // Every seventh line is shifted by 32 into lower case, so lines of the same length still
    // differ.
    for (wchar_t& unit : line) unit = static_cast<wchar_t>(unit + (i % 7 == 0 ? 32 : 0));
    lines.push_back(line);
  }
  return lines;
}

TEST(held_cells, a_burst_leaves_the_cells_and_cursor_that_each_line_alone_leaves) {
  struct test_case {
    const char* what;
    int width, height;
    cell_position start;
    std::size_t lines;
    std::size_t burst;  // lines per burst; the lines between bursts are shown alone
    bool native_blocks;
  };
  const test_case cases[] = {
      {"more lines than rows, at the bottom", 80, 25, {0, 24}, 300, 300, true},
      {"more rows than are held at once", 80, 300, {0, 299}, 1200, 1200, true},
      {"from the top, filling the screen on the way", 80, 40, {0, 0}, 100, 100, true},
      {"after a line cut short at the right", 80, 25, {70, 23}, 60, 60, true},
      {"bursts with single lines between them", 80, 30, {0, 12}, 400, 37, true},
      {"rows wider than the room: nothing held", 9000, 4, {0, 3}, 12, 12, true},
      {"rows wider than the staging area", 600, 5, {0, 2}, 40, 40, true},
      {"the interface's own row moves and writes", 80, 25, {0, 24}, 90, 90, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same lines go once straight to a screen and once through held_cells, where held bursts
    // alternate with groups shown alone; both screens must end with equal cells and cursor.
    const std::vector<std::wstring> lines = mixed_lines(c.lines, c.width);
    memory_screen one_by_one(c.width, c.height);
    one_by_one.cursor = c.start;
    cell_display direct(one_by_one);
    for (const std::wstring& line : lines) direct.show_line(line);

    memory_screen screen(c.width, c.height);
    screen.native_blocks = c.native_blocks;
    screen.cursor = c.start;
    held_cells held(screen);
    cell_display display(held);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Every other group is a burst.
      const bool in_burst = (i / c.burst) % 2 == 0;
      if (in_burst && i % c.burst == 0) held.hold();
      display.show_line(lines[i]);
      if (in_burst && (i % c.burst == c.burst - 1 || i + 1 == lines.size())) held.release();
    }
    EXPECT_TRUE(screen.same_cells(one_by_one));
    EXPECT_EQ(screen.cursor.x, one_by_one.cursor.x);
    EXPECT_EQ(screen.cursor.y, one_by_one.cursor.y);
    // A gain is expected only where the screen moves and writes blocks itself and two rows fit in
    // the held room: one burst of all lines must take under a quarter of the direct calls, and
    // mixed groups just fewer.
    if (c.native_blocks && c.width * 2 <= static_cast<int>(held_cells::room_cells)) {
      // Lines shown alone take as many calls as before.
      const int fewer_by = c.burst >= c.lines ? 4 : 1;
      EXPECT_LT(screen.calls() * fewer_by, one_by_one.calls()) << "a burst takes fewer calls";
    }
  }
}

TEST(held_cells, holds_nothing_where_the_console_cannot_be_read) {
  memory_screen screen(80, 25);
  screen.readable = false;
  screen.cursor = {3, 24};
  held_cells held(screen);
  cell_display display(held);
  // Holding in front of an unreadable console must make no call at all and leave the cursor at
  // 3,24.
  held.hold();
  display.show_line(L"text");
  held.release();
  EXPECT_EQ(screen.calls(), 0);
  EXPECT_EQ(screen.cursor.x, 3);
  EXPECT_EQ(screen.cursor.y, 24);
}

}  // namespace
}  // namespace addrsieve
