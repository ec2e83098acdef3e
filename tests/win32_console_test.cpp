// The display and standard output on a real Windows console, read back cell
// by cell. Needs a console: under Wine, run it on a pseudo-terminal (see
// on_console.sh). Its own report goes to standard output, which may be a
// file; the display is pointed at the console's screen buffer.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/win32_console.h"
#include "temp_folder.h"

namespace addrsieve {
namespace {

using testing_support::read_file;
using testing_support::temp_folder;

// The buffer is 80 columns by 25 rows. The old colours differ from the light grey on black
// (attribute 7) that the display writes, so any cell it touched can be told apart.
constexpr SHORT width = 80, height = 25;
constexpr WORD old_colours = 0x1e;  // yellow on blue, before the tool draws

// Opening CONOUT$ or CONIN$ reaches the console even when the standard handles point at files. It
// returns INVALID_HANDLE_VALUE without a console, which SetUp checks.
HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Swaps one standard handle for the length of a test.
class standard_handle {
 public:
  // The current handle is saved before it is replaced, and the destructor puts it back. Copying is
  // deleted so the handle is restored only once.
  standard_handle(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which_, handle);
  }
  standard_handle(const standard_handle&) = delete;
  standard_handle& operator=(const standard_handle&) = delete;
  ~standard_handle() { SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

class console_display : public ::testing::Test {
 protected:
  // Every test starts from a full buffer of '.' cells in the old colours. A row still equal to
  // untouched therefore proves nothing was written to it.
  void SetUp() override {
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "no console: run this on a pseudo-terminal";
    // An 80 x 25 buffer: the window must shrink before the buffer can.
    const SMALL_RECT window{0, 0, width - 1, height - 1};
    SetConsoleWindowInfo(screen, TRUE, &window);
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen, COORD{width, height}));
    fill_screen(L'.', old_colours);
  }
  // Both handles come from the member initializers, so each test opens and closes its own pair.
  void TearDown() override {
    CloseHandle(screen);
    CloseHandle(keyboard);
  }

  // width * height is 2000 cells counted from the origin. Characters and attributes are filled
  // separately, covering the whole buffer.
  void fill_screen(wchar_t character, WORD colours) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen, character, width * height, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(screen, colours, width * height, COORD{0, 0}, &done);
  }
  // Only the characters are written; the cells keep their attributes.
  void put(const std::wstring& text, SHORT x, SHORT y) {
    DWORD done = 0;
    WriteConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), COORD{x, y},
                                 &done);
  }
  // Reads one row of `columns` cells. The rows_wider_than_the_staging_area test passes 300 after
  // widening the buffer.
  std::vector<CHAR_INFO> row_cells(SHORT y, SHORT columns = width) {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns));
    SMALL_RECT area{0, y, static_cast<SHORT>(columns - 1), y};
    EXPECT_TRUE(ReadConsoleOutputW(screen, cells.data(), COORD{columns, 1}, COORD{0, 0}, &area));
    return cells;
  }
  // Keeps only the character of each cell, one unit per column, with no trimming.
  std::wstring row_text(SHORT y, SHORT columns = width) {
    std::wstring text;
    for (const CHAR_INFO& cell : row_cells(y, columns)) text += cell.Char.UnicodeChar;
    return text;
  }
  // If the query fails, the zeroed struct gives (0, 0).
  COORD cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    return info.dwCursorPosition;
  }
  void set_cursor(SHORT x, SHORT y) { ASSERT_TRUE(SetConsoleCursorPosition(screen, COORD{x, y})); }

  // These run before SetUp, so a missing console shows up there as INVALID_HANDLE_VALUE.
  HANDLE screen = open_console(L"CONOUT$");
  HANDLE keyboard = open_console(L"CONIN$");
};

// Letters cycle A to Z. For example, letters(28) ends "ZAB", and the 81st letter (index 80, 80 %
// 26 = 2) is 'C'.
std::wstring letters(std::size_t count) {
  std::wstring text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<wchar_t>(L'A' + i % 26);
  return text;
}
// Units above 127 become '#', so failure messages print as plain bytes. Different non-ASCII
// characters compare equal after this.
std::string narrow(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t unit : text) bytes += unit < 128 ? static_cast<char>(unit) : '#';
  return bytes;
}
// untouched is a row as SetUp leaves it; blank is a row scrolled in at the bottom.
const std::wstring untouched(width, L'.');
const std::wstring blank(width, L' ');
// substr throws when text is longer than width, so text must fit in one row.
std::wstring over_old(const std::wstring& text) { return text + untouched.substr(text.size()); }

TEST_F(console_display, wraps_at_the_row_end_and_scrolls_the_buffer_at_the_bottom) {
  struct test_case {
    const char* what;
    SHORT start_row;
    std::wstring text;
    std::vector<std::pair<SHORT, std::wstring>> rows;
    SHORT cursor_row;
  };
  const std::wstring abc = L"abc";
  // Trace of "100 on the last row": 80 letters fill row 24, wrapping scrolls once for the other
  // 20, and the line end scrolls again. The 80 end on row 22, the 20 on row 23, and the cursor
  // sits at the start of a blank row 24.
  const test_case cases[] = {
      {"80 characters", 0, letters(80), {{0, letters(80)}, {1, untouched}}, 2},
      {"81 characters", 0, letters(81), {{0, letters(80)}, {1, over_old(L"C")}}, 2},
      {"the empty line", 5, L"", {{5, untouched}, {6, untouched}}, 6},
      {"abc on the last row", 24, abc, {{23, over_old(abc)}, {24, blank}}, 24},
      {"80 on the last row", 24, letters(80), {{22, letters(80)}, {23, blank}, {24, blank}}, 24},
      {"100 on the last row", 24, letters(100),
       {{22, letters(80)}, {23, letters(100).substr(80) + std::wstring(60, L' ')}, {24, blank}},
       24},
  };
  // The buffer is refilled for each case, and "former row 0" marks whether the buffer scrolled.
  for (const test_case& r : cases) {
    SCOPED_TRACE(r.what);
    fill_screen(L'.', old_colours);
    put(L"former row 0", 0, 0);
    set_cursor(0, r.start_row);
    // The display is made inside the loop while the screen is standard output; the old handle
    // returns at the end of each case.
    const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
    // The wide text is narrowed unit by unit, which keeps its meaning because every case is ASCII.
    make_display()->display_line(std::string(r.text.begin(), r.text.end()));
    for (const auto& [y, expected] : r.rows) {
      SCOPED_TRACE("row " + std::to_string(y));
      EXPECT_EQ(narrow(row_text(y)), narrow(expected));
    }
    EXPECT_EQ(cursor().X, 0);
    EXPECT_EQ(cursor().Y, r.cursor_row);
    if (r.start_row == 24) {
      EXPECT_NE(row_text(0).substr(0, 6), L"former") << "row 0 scrolled away";
    }
  }
}

TEST_F(console_display, every_cell_it_touches_is_light_grey_on_black) {
  // Starting at column 70 of row 23, the 95 x's and the "y" line scroll the buffer four times in
  // all. Rows 20–24 end as: 10 x's at columns 70–79 on row 20, 80 on row 21, 5 on row 22, "y" on
  // row 23, and a blank row 24.
  set_cursor(70, 23);
  {
    const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
    const auto display = make_display();
    display->display_line(std::string(95, 'x'));  // rows 23 and 24, then 5 more after a scroll
    display->display_line("y");
  }
  for (SHORT y = 20; y < height; ++y) {
    const auto cells = row_cells(y);
    for (SHORT x = 0; x < width; ++x) {
      // Rows 21–24 are wholly written or scrolled in, and row 20 only from column 70. Every other
      // cell keeps old_colours.
      const bool touched = y >= 21 || x >= 70;
      ASSERT_EQ(cells[static_cast<std::size_t>(x)].Attributes, touched ? 7 : old_colours)
          << x << "," << y;
    }
  }
  EXPECT_EQ(narrow(row_text(22)), narrow(std::wstring(5, L'x') + std::wstring(75, L' ')));
  EXPECT_EQ(narrow(row_text(23)), narrow(L"y" + std::wstring(79, L' ')));
}

TEST_F(console_display, rows_wider_than_the_staging_area) {
  constexpr SHORT wide = 300;
  ASSERT_TRUE(SetConsoleScreenBufferSize(screen, COORD{wide, height}));
  // 400 bytes in a 300-column row fill row 1 and the first 100 columns of row 2, leaving the
  // cursor on row 3.
  set_cursor(0, 1);
  {
    const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
    make_display()->display_line(std::string(400, 'w'));
  }
  EXPECT_EQ(row_text(1, wide), std::wstring(wide, L'w'));
  const std::wstring second_row = row_text(2, wide);
  EXPECT_EQ(second_row.substr(0, 100), std::wstring(100, L'w'));
  EXPECT_NE(second_row[100], L'w');
  EXPECT_EQ(cursor().X, 0);
  EXPECT_EQ(cursor().Y, 3);
}

TEST_F(console_display, text_takes_cells_as_the_code_page_gives_them) {
  // Control bytes are not acted upon and bytes above 127 are not replaced:
  // each unit of the converted text takes one cell.
  const std::string bytes = "a\t\r\n\x07\xe9\xfcz";
  // Conversion must give one unit per byte, or the assertion fails before the display runs. The
  // expectation depends on the system's ANSI code page.
  std::wstring expected(bytes.size(), L'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), static_cast<int>(bytes.size()),
                                expected.data(), static_cast<int>(expected.size())),
            static_cast<int>(bytes.size()));
  set_cursor(0, 3);
  {
    const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
    make_display()->display_line(bytes);
  }
  EXPECT_EQ(row_text(3), over_old(expected));
  // The tab, CR and LF were shown as cells, so only the line end moved the cursor, to row 4.
  EXPECT_EQ(cursor().Y, 4);
}

TEST_F(console_display, sets_the_console_modes) {
  // The keyboard gets typing modes first, so zero afterwards shows that the display cleared them.
  SetConsoleMode(keyboard, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
  const standard_handle input(STD_INPUT_HANDLE, keyboard);
  // The display is destroyed at the end of this statement, and the modes read below are still its
  // own.
  make_display();
  DWORD output_mode = 0, input_mode = 1;
  ASSERT_TRUE(GetConsoleMode(screen, &output_mode));
  ASSERT_TRUE(GetConsoleMode(keyboard, &input_mode));
  EXPECT_EQ(output_mode, static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
  EXPECT_EQ(input_mode, 0u) << "Ctrl+C is an ordinary key press during the run";
}

TEST_F(console_display, the_modes_found_are_put_back) {
  const standard_handle display_target(STD_OUTPUT_HANDLE, screen);
  const standard_handle input(STD_INPUT_HANDLE, keyboard);
  struct test_case {
    DWORD typing;
    DWORD output;
  };
  const test_case cases[] = {
      {ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT,
       ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING},
      {ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT, ENABLE_PROCESSED_OUTPUT},
  };
  for (const test_case& c : cases) {
    // Each case is labelled by its output mode value.
    SCOPED_TRACE(c.output);
    ASSERT_TRUE(SetConsoleMode(keyboard, c.typing));
    ASSERT_TRUE(SetConsoleMode(screen, c.output));
    DWORD typing = 0, output = 0;
    {
      // The keeper is made before the display and so destroyed after it. On leaving the block,
      // both modes return to those the case set.
      const win32::console_keeper keeper;
      const auto display = make_display();
      display->display_line("shown with the display's own modes");
      ASSERT_TRUE(GetConsoleMode(keyboard, &typing));
      ASSERT_TRUE(GetConsoleMode(screen, &output));
      EXPECT_EQ(typing, 0u);
      EXPECT_EQ(output, static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
    }
    ASSERT_TRUE(GetConsoleMode(keyboard, &typing));
    ASSERT_TRUE(GetConsoleMode(screen, &output));
    EXPECT_EQ(typing, c.typing);
    EXPECT_EQ(output, c.output);
  }
}

// Every cell of the screen buffer and the cursor.
struct whole_buffer {
  // Rows are stored one after another, width cells each, from row 0 down.
  std::vector<CHAR_INFO> cells;
  COORD cursor{};
};

TEST_F(console_display, a_batch_leaves_the_tall_buffer_that_lines_one_by_one_leave) {
  // The 2000-row buffer lets 400 lines scroll a tall buffer.
  constexpr SHORT tall = 2000;
  ASSERT_TRUE(SetConsoleScreenBufferSize(screen, COORD{width, tall}));
  const auto fill_rows = [&] {
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen, L'.', width * tall, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(screen, old_colours, width * tall, COORD{0, 0}, &done);
    // A marker every 7 rows shows where scrolling moved the old contents.
    for (SHORT y = 0; y < tall; y += 7) put(L"row " + std::to_wstring(y), 0, y);
  };
  const auto read_all = [&] {
    whole_buffer all;
    all.cells.resize(static_cast<std::size_t>(width) * tall);
    // The buffer is read in 100-row strips, 20 reads for 2000 rows, each into its own place in
    // cells.
    for (SHORT y = 0; y < tall; y += 100) {
      SMALL_RECT area{0, y, width - 1, static_cast<SHORT>(y + 99)};
      EXPECT_TRUE(ReadConsoleOutputW(screen, all.cells.data() + static_cast<std::size_t>(y) * width,
                                     COORD{width, 100}, COORD{0, 0}, &area));
    }
    all.cursor = cursor();
    return all;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back("  user" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x'));
  const standard_handle display_target(STD_OUTPUT_HANDLE, screen);

  fill_rows();
  // Both passes start from the same buffer and cursor, with the cursor at column 5 of the last row
  // so the first line begins mid-row.
  set_cursor(5, tall - 1);
  {
    const auto display = make_display();
    for (const std::string& line : lines) display->display_line(line);
  }
  const whole_buffer one_by_one = read_all();

  fill_rows();
  set_cursor(5, tall - 1);
  {
    const auto display = make_display();
    // The batch wraps all 400 lines. The display is destroyed before the buffer is read, as in the
    // first pass.
    display->begin_batch();
    for (const std::string& line : lines) display->display_line(line);
    display->end_batch();
  }
  const whole_buffer batched = read_all();

  EXPECT_EQ(batched.cursor.X, one_by_one.cursor.X);
  EXPECT_EQ(batched.cursor.Y, one_by_one.cursor.Y);
  ASSERT_EQ(batched.cells.size(), one_by_one.cells.size());
  // The first differing cell stops the test and reports where it is. For example, index 165 is row
  // 2, column 5.
  for (std::size_t i = 0; i < batched.cells.size(); ++i) {
    ASSERT_EQ(batched.cells[i].Char.UnicodeChar, one_by_one.cells[i].Char.UnicodeChar)
        << "row " << i / width << ", column " << i % width;
    ASSERT_EQ(batched.cells[i].Attributes, one_by_one.cells[i].Attributes)
        << "row " << i / width << ", column " << i % width;
  }
}

class redirected : public console_display {
 protected:
  HANDLE create(const std::string& name) {
    // CREATE_ALWAYS empties a file of the same name from an earlier test in this folder.
    return CreateFileA((folder.prefix() + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  temp_folder folder;
};

// Standard error is the console here, and the display still reaches it.
TEST_F(redirected, standard_output_to_a_file_display_on_the_console) {
  const HANDLE file = create("list.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  set_cursor(0, 2);
  {
    const standard_handle out(STD_OUTPUT_HANDLE, file);
    const standard_handle err(STD_ERROR_HANDLE, screen);
    const auto display = make_display();
    const auto output = make_standard_output();
    display->display_line("shown");
    output->stdout_line("abc");
    output->stdout_line("");
    output->stdout_line("\xe9\x01");
    EXPECT_TRUE(output->finish().ok);
  }
  CloseHandle(file);
  EXPECT_EQ(row_text(2), over_old(L"shown"));
  // Each line ends in CR LF, the empty line is a bare CR LF, and bytes above 127 and control bytes
  // reach the file unchanged.
  EXPECT_EQ(read_file(folder.path() / "list.txt"), "abc\r\n\r\n\xe9\x01\r\n");
}

TEST_F(redirected, both_to_files_shows_nothing_anywhere) {
  const HANDLE out_file = create("out.txt");
  const HANDLE err_file = create("err.txt");
  set_cursor(4, 7);
  {
    const standard_handle out(STD_OUTPUT_HANDLE, out_file);
    const standard_handle err(STD_ERROR_HANDLE, err_file);
    const auto display = make_display();
    display->display_line("nowhere");
    display->display_line("");
    make_standard_output()->stdout_line("x@example.com");
  }
  CloseHandle(out_file);
  CloseHandle(err_file);
  // All 25 rows must still be untouched, and the cursor must still be where it was set.
  for (SHORT y = 0; y < height; ++y) ASSERT_EQ(row_text(y), untouched) << y;
  EXPECT_EQ(cursor().X, 4);
  EXPECT_EQ(cursor().Y, 7);
  // Display lines never go to a standard error that is a file.
  EXPECT_EQ(read_file(folder.path() / "err.txt"), "");
  EXPECT_EQ(read_file(folder.path() / "out.txt"), "x@example.com\r\n");
}

TEST_F(redirected, the_display_is_off_only_without_a_console) {
  const HANDLE out_file = create("out.txt");
  const HANDLE err_file = create("err.txt");
  struct test_case {
    const char* what;
    HANDLE out, error;
    bool shows;
  };
  const test_case cases[] = {
      {"standard output on the console", screen, err_file, true},
      {"standard error on the console", out_file, screen, true},
      {"neither on the console", out_file, err_file, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    const standard_handle out(STD_OUTPUT_HANDLE, c.out);
    const standard_handle err(STD_ERROR_HANDLE, c.error);
    // The display shows lines when either standard handle is the console, and only then.
    EXPECT_EQ(make_display()->shows_lines(), c.shows);
  }
  CloseHandle(out_file);
  CloseHandle(err_file);
}

TEST_F(redirected, a_long_list_reaches_a_file_whole_and_the_console_line_by_line) {
  // Many short lines, one longer than any block, and more short ones.
  std::vector<std::string> lines;
  for (int i = 0; i < 40000; ++i) lines.push_back("user" + std::to_string(i) + "@example.com");
  lines.push_back(std::string(700000, 'L') + "@example.com");
  lines.push_back("");
  for (int i = 0; i < 20000; ++i) lines.push_back("after" + std::to_string(i) + "@example.com");
  std::string expected;
  // The expected file is every line followed by CR LF, the empty line included.
  for (const std::string& line : lines) expected += line + "\r\n";

  const HANDLE file = create("list.txt");
  {
    const standard_handle out(STD_OUTPUT_HANDLE, file);
    const auto output = make_standard_output();
    for (const std::string& line : lines) output->stdout_line(line);
    EXPECT_TRUE(output->finish().ok);
  }
  CloseHandle(file);
  // EXPECT_TRUE keeps a mismatch of these large strings from being printed in full.
  EXPECT_TRUE(read_file(folder.path() / "list.txt") == expected);

  // On the console, a line is there as soon as it is written.
  set_cursor(0, 3);
  // The second part writes straight to the console and checks the row before finish is called.
  const standard_handle out(STD_OUTPUT_HANDLE, screen);
  const auto output = make_standard_output();
  output->stdout_line("shown@example.com");
  EXPECT_EQ(row_text(3), over_old(L"shown@example.com"));
  EXPECT_TRUE(output->finish().ok);
}

TEST(standard_output, a_failed_write_is_reported_and_a_gone_reader_is_not) {
  temp_folder folder;
  const std::string path = folder.prefix() + "read-only-handle.txt";
  // The handle is read-only, so every write through it fails.
  const HANDLE unwritable = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(unwritable, INVALID_HANDLE_VALUE);
  {
    const standard_handle out(STD_OUTPUT_HANDLE, unwritable);
    const auto output = make_standard_output();
    output->stdout_line("a@example.com");
    output->stdout_line("b@example.com");
    const io_status written = output->finish();
    EXPECT_FALSE(written.ok);
    EXPECT_FALSE(written.reason.empty());
    // The reason must be a single line, with no CR or LF.
    EXPECT_EQ(written.reason.find_first_of("\r\n"), std::string::npos);
  }
  CloseHandle(unwritable);

  HANDLE reader = nullptr, writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  // With the reader closed before any write, the writes fail as well, yet finish still reports ok.
  CloseHandle(reader);
  {
    const standard_handle out(STD_OUTPUT_HANDLE, writer);
    const auto output = make_standard_output();
    output->stdout_line("a@example.com");
    output->stdout_line("b@example.com");
    EXPECT_TRUE(output->finish().ok);
  }
  CloseHandle(writer);
}

}  // namespace
}  // namespace addrsieve
