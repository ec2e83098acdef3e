// End-to-end runs of the real addrsieve.exe on files in a temporary folder.
// Each run gets an exact command line, standard output in a file, a pipe or
// on the console, and shares this program's console, from whose cells the
// display is read back. Needs a console: under Wine, run it on a
// pseudo-terminal (see on_console.sh).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32_support.h"
#include "e2e_texts.h"
#include "gzip_support.h"
#include "temp_folder.h"
#include "win32_literal_files.h"

namespace addrsieve {
namespace {

namespace fs = std::filesystem;
using testing_support::banner;
using testing_support::gzip_member;
using testing_support::utf16_text;
using testing_support::list_mail;
using testing_support::list_mail_strict_found;
using testing_support::list_mail_strict_list;
using testing_support::list_mail_strict_headers_found;
using testing_support::list_mail_strict_headers_list;
using testing_support::forwarded_mail;
using testing_support::forwarded_mail_strict_found;
using testing_support::forwarded_mail_strict_list;
using testing_support::forwarded_mail_strict_headers_found;
using testing_support::forwarded_mail_strict_headers_list;
using testing_support::message;
using testing_support::read_file;
using testing_support::temp_folder;
using lines = std::vector<std::string>;

// Wide enough that no line of the tool wraps, tall enough that none scrolls.
constexpr SHORT screen_width = 200, screen_height = 300;

// The folder of this test program.
fs::path tests_folder() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path();
}

fs::path tool_path() { return tests_folder() / ADDRSIEVE_EXE_FROM_TESTS; }

// What the run's standard output is.
// (A pipe closed early: its reader takes the first bytes and closes it. A
// pipe disconnected: a named pipe whose server disconnected the tool's end.)
enum class sink { file, console, read_only_file, broken_pipe, pipe_closed_early, disconnected_pipe };

struct invocation {
  std::string tail{};               // the command line after the program's quoted path
  std::string whole_line{};         // when not empty: the whole command line instead
  sink out = sink::file;
  bool error_to_file = false;       // standard error: a file instead of the console
  std::string out_name = ".stdout";  // the file in the folder that a file sink writes to
  std::string input = {};            // when not empty: standard input's bytes, through a pipe
  bool input_from_file = false;      // or from a file they are written to
  bool no_input = false;             // or standard input is input_handle, no file at all
  HANDLE input_handle = nullptr;
  DWORD creation_flags = 0;          // for CreateProcessW
  // Called once the tool has started, while a standard input pipe is still
  // open.
  std::function<void(const PROCESS_INFORMATION&)> while_running{};
  std::wstring wide_tail = {};       // when not empty: the tail in UTF-16, any character
};

struct outcome {
  DWORD exit_code = 0;
  lines display;       // the console's rows from the top down to the cursor, right-trimmed
  std::string out;     // standard output, when it went to a file
  std::string error;   // standard error, when it went to a file
};

HANDLE inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

class end_to_end : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE) << "no console: run this on a pseudo-terminal";
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen_, COORD{screen_width, screen_height}));
    ASSERT_TRUE(fs::exists(tool_path())) << tool_path();
  }
  void TearDown() override {
    CloseHandle(screen_);
    CloseHandle(keyboard_);
  }

  outcome run_tool(const invocation& how) {
    outcome result;
    clear_screen();
    const fs::path out_file = folder.path() / how.out_name;
    const fs::path error_file = folder.path() / ".stderr";
    HANDLE out = INVALID_HANDLE_VALUE, error = screen_, pipe_reader = nullptr;
    switch (how.out) {
      case sink::file: out = create(out_file, GENERIC_WRITE); break;
      case sink::console: out = screen_; break;
      case sink::read_only_file: out = create(out_file, GENERIC_READ); break;
      case sink::broken_pipe:
        CreatePipe(&pipe_reader, &out, nullptr, 0);
        CloseHandle(pipe_reader);  // the reader is gone before anything is written
        break;
      case sink::pipe_closed_early:
        CreatePipe(&pipe_reader, &out, nullptr, 0);
        early_reader = std::thread([pipe_reader] {
          char first[100];
          DWORD got = 0;
          ReadFile(pipe_reader, first, sizeof first, &got, nullptr);
          CloseHandle(pipe_reader);
        });
        break;
      case sink::disconnected_pipe: {
        const std::wstring name =
            L"\\\\.\\pipe\\addrsieve-test-" + std::to_wstring(GetCurrentProcessId());
        const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                               0, 65536, 0, nullptr);
        out = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ConnectNamedPipe(server, nullptr);
        DisconnectNamedPipe(server);
        CloseHandle(server);
        break;
      }
    }
    if (how.error_to_file) error = create(error_file, GENERIC_WRITE);
    HANDLE input = INVALID_HANDLE_VALUE, input_writer = nullptr;
    const fs::path in_file = folder.path() / ".stdin";
    if (how.no_input) {
      input = how.input_handle;
    } else if (how.input.empty()) {
      input = CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    } else if (how.input_from_file) {
      std::ofstream(in_file, std::ios::binary) << how.input;
      input = CreateFileW(in_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
      CreatePipe(&input, &input_writer, nullptr, 0);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(input);
    startup.hStdOutput = inheritable(out);
    startup.hStdError = inheritable(error);
    const std::wstring program = tool_path().wstring();
    const std::wstring tail = how.wide_tail.empty() ? win32::to_wide(how.tail) : how.wide_tail;
    std::wstring line = how.whole_line.empty() ? L"\"" + program + L"\" " + tail
                                               : win32::to_wide(how.whole_line);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, how.creation_flags,
                       nullptr, folder.path().c_str(), &startup, &process);
    EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
    if (started && how.while_running) how.while_running(process);
    if (input_writer != nullptr) {
      // Written while the tool reads, then closed: the end of its input.
      const char* data = how.input.data();
      std::size_t left = how.input.size();
      while (left > 0) {
        DWORD written = 0;
        const auto step = static_cast<DWORD>(std::min<std::size_t>(left, 65536));
        if (!WriteFile(input_writer, data, step, &written, nullptr) || written == 0) break;
        data += written;
        left -= written;
      }
      CloseHandle(input_writer);
    }
    if (started) {
      if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        ADD_FAILURE() << "the run did not end within two minutes";
      }
      GetExitCodeProcess(process.hProcess, &result.exit_code);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    if (early_reader.joinable()) early_reader.join();
    if (!how.no_input) CloseHandle(input);
    std::error_code gone;
    fs::remove(in_file, gone);
    if (out != screen_) CloseHandle(out);
    if (error != screen_) CloseHandle(error);
    result.display = shown_lines();
    if (how.out == sink::file) result.out = read_file(out_file);
    if (how.error_to_file) result.error = read_file(error_file);
    std::error_code ignored;
    fs::remove(out_file, ignored);
    fs::remove(error_file, ignored);
    return result;
  }

  temp_folder folder;

  HANDLE screen() const { return screen_; }
  HANDLE keyboard() const { return keyboard_; }

  // Waits until the display shows line (for a minute at most).
  bool shown_in_time(const std::string& line) {
    for (int tries = 0; tries < 600; ++tries) {
      const lines shown = shown_lines();
      if (std::find(shown.begin(), shown.end(), line) != shown.end()) return true;
      Sleep(100);
    }
    return false;
  }

 private:
  static HANDLE create(const fs::path& file, DWORD access) {
    return CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  void clear_screen() {
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen_, L' ', screen_width * screen_height, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(screen_, 7, screen_width * screen_height, COORD{0, 0}, &done);
    SetConsoleCursorPosition(screen_, COORD{0, 0});
  }

  lines shown_lines() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    lines shown;
    std::vector<CHAR_INFO> cells(screen_width);
    for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) {
      SMALL_RECT area{0, y, screen_width - 1, y};
      ReadConsoleOutputW(screen_, cells.data(), COORD{screen_width, 1}, COORD{0, 0}, &area);
      std::wstring row;
      for (const CHAR_INFO& cell : cells) row += cell.Char.UnicodeChar;
      row.erase(row.find_last_not_of(L' ') + 1);
      shown.push_back(win32::to_bytes(row));
    }
    if (info.dwCursorPosition.X != 0) shown.push_back("(cursor not at the start of a row)");
    return shown;
  }

  HANDLE screen_ = inheritable(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  HANDLE keyboard_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  std::thread early_reader;
};

lines after_banner(const lines& more) {
  lines all = banner;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_F(end_to_end, list_to_a_file_display_on_the_console) {
  folder.write("message.eml", message);
  const outcome result = run_tool({"*.eml"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display, after_banner({
                                "Scanning message.eml (167 bytes)",
                                "  ann@example.org",
                                "  bob@example.net",
                                "  noreply@example.org",
                                "  carol.jones@mail.example.com",
                                "  bob@example.net.",
                                "",
                                "Outputting list of emails to STDIO now:",
                            }));
  EXPECT_EQ(result.out,
            "ann@example.org\r\nbob@example.net\r\nbob@example.net.\r\n"
            "carol.jones@mail.example.com\r\nnoreply@example.org\r\n");
}

TEST_F(end_to_end, headers_only_in_a_sub_folder) {
  folder.write("mail\\2024\\message.eml", message);
  folder.write("mail\\2024\\notes.txt", "not@example.com");
  for (const char* tail : {"mail\\2024\\*.eml /headers", "/headers mail\\2024\\*.eml",
                           "  mail/2024\\*.eml  /headers "}) {
    SCOPED_TRACE(tail);
    const outcome result = run_tool({tail});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display, after_banner({
                                  "Scanning message.eml (167 bytes)",
                                  "  ann@example.org",
                                  "  bob@example.net",
                                  "",
                                  "Outputting list of emails to STDIO now:",
                              }));
    EXPECT_EQ(result.out, "ann@example.org\r\nbob@example.net\r\n");
  }
}

TEST_F(end_to_end, strict_reads_addresses_as_mail_systems_do) {
  folder.write("lists\\list.mbox", list_mail);
  lines strict_display = {"Scanning list.mbox (445 bytes)"};
  strict_display.insert(strict_display.end(), list_mail_strict_found.begin(),
                        list_mail_strict_found.end());
  strict_display.insert(strict_display.end(), {"", "Outputting list of emails to STDIO now:"});
  // The switch is a word of its own, like "/headers", wherever it stands.
  for (const char* tail : {"lists\\list.mbox /strict", "/strict lists\\*.mbox",
                           "\"lists\\list.mbox\" /strict"}) {
    SCOPED_TRACE(tail);
    const outcome result = run_tool({tail});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display, after_banner(strict_display));
    EXPECT_EQ(result.out, list_mail_strict_list);
  }
  // With "/headers", a line starts after any LF: the address fields' lines.
  const outcome result = run_tool({"/headers lists\\list.mbox /strict"});
  EXPECT_EQ(result.exit_code, 0u);
  lines headers_display = {"Scanning list.mbox (445 bytes)"};
  headers_display.insert(headers_display.end(), list_mail_strict_headers_found.begin(),
                         list_mail_strict_headers_found.end());
  headers_display.insert(headers_display.end(), {"", "Outputting list of emails to STDIO now:"});
  EXPECT_EQ(result.display, after_banner(headers_display));
  EXPECT_EQ(result.out, list_mail_strict_headers_list);
}

TEST_F(end_to_end, strict_reads_mail_as_mail) {
  folder.write("mail\\fwd.eml", forwarded_mail);
  const std::string scanning =
      "Scanning fwd.eml (" + std::to_string(std::string(forwarded_mail).size()) + " bytes)";
  struct row {
    const char* tail;
    const std::vector<std::string>& found;
    const char* list;
  };
  const row rows[] = {
      {"/strict mail\\fwd.eml", forwarded_mail_strict_found, forwarded_mail_strict_list},
      {"mail\\fwd.eml /headers /strict", forwarded_mail_strict_headers_found,
       forwarded_mail_strict_headers_list},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tail);
    const outcome result = run_tool({r.tail});
    lines display = {scanning};
    display.insert(display.end(), r.found.begin(), r.found.end());
    display.insert(display.end(), {"", "Outputting list of emails to STDIO now:"});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display, after_banner(display));
    EXPECT_EQ(result.out, r.list);
  }
}

TEST_F(end_to_end, folder_trees) {
  folder.write("mail\\top.eml", "From: top@example.com\r\n");
  folder.write("mail\\box\\cur\\1.eml", "From: one@example.com\r\nbody: body@example.com\r\n");
  folder.write("mail\\box\\new\\2.txt", "two@example.com");
  // The folder's own files come before those of its sub-folders; box is
  // its only one, and cur and new are taken in the order box lists them.
  const outcome result = run_tool({"mail\\**\\*.eml /headers"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display, after_banner({"Scanning top.eml (23 bytes)", "  top@example.com",
                                          "Scanning box\\cur\\1.eml (47 bytes)",
                                          "  one@example.com", "",
                                          "Outputting list of emails to STDIO now:"}));
  EXPECT_EQ(result.out, "one@example.com\r\ntop@example.com\r\n");
}

TEST_F(end_to_end, standard_input) {
  std::string bytes = message;
  bytes += std::string(300000, 'L') + "@example.com\r\n";  // longer than a block's headroom
  folder.write("same.txt", bytes);
  // No console display: the long address would scroll the rest away.
  for (const char* switches : {"", "/headers "}) {
    SCOPED_TRACE(switches);
    invocation plain{std::string(switches) + "same.txt"};
    plain.error_to_file = true;
    const outcome from_file = run_tool(plain);
    ASSERT_EQ(from_file.exit_code, 0u);
    for (const bool redirected : {false, true}) {
      invocation how{std::string(switches) + "-"};
      how.error_to_file = true;
      how.input = bytes;
      how.input_from_file = redirected;
      const outcome result = run_tool(how);
      EXPECT_EQ(result.exit_code, 0u);
      EXPECT_TRUE(result.out == from_file.out);
    }
  }
  invocation how{"-"};
  how.input = "Write to a@example.com";
  const outcome result = run_tool(how);
  EXPECT_EQ(result.display, after_banner({"Scanning standard input", "  a@example.com", "",
                                          "Outputting list of emails to STDIO now:"}));
  EXPECT_EQ(result.out, "a@example.com\r\n");
}

TEST_F(end_to_end, a_standard_input_that_is_closed_is_said_to_be) {
  folder.write("a.txt", "a@example.com");
  // No handle at all, or a folder: what Wine hands a program started with
  // its descriptor 0 closed.
  const HANDLE a_folder =
      CreateFileW(folder.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(a_folder, INVALID_HANDLE_VALUE);
  for (const HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, a_folder}) {
    SCOPED_TRACE(none == nullptr ? "NULL" : none == a_folder ? "a folder" : "INVALID_HANDLE_VALUE");
    invocation how{"-"};
    how.no_input = true;
    how.input_handle = none;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.display, after_banner({"Scanning standard input",
                                            "warning: could not read standard input: it is closed",
                                            "", "Outputting list of emails to STDIO now:"}));
    EXPECT_EQ(result.out, "");
  }
  CloseHandle(a_folder);
}

TEST_F(end_to_end, decode_reads_gzip_and_utf16_as_their_text) {
  const std::string text = message;
  folder.write("plain.txt", text);
  folder.write("whole.gz", gzip_member(text.substr(0, 50)) + gzip_member(text.substr(50)));
  folder.write("le.txt", utf16_text(text, false));
  folder.write("be.txt", utf16_text(text, true));
  const outcome plain = run_tool({"plain.txt"});
  ASSERT_EQ(plain.exit_code, 0u);
  for (const char* name : {"whole.gz", "le.txt", "be.txt"}) {
    SCOPED_TRACE(name);
    const outcome result = run_tool({std::string("/decode ") + name});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(run_tool({name}).out, "");  // without the switch, the bytes as they are
  }
  invocation piped{"/decode -"};
  piped.input = gzip_member(text);
  EXPECT_EQ(run_tool(piped).out, plain.out);
}

TEST_F(end_to_end, the_whole_tail_is_one_pattern_spaces_included) {
  folder.write("my mail.txt", "m@example.com");
  folder.write("my", "no@example.com");
  folder.write("mail.txt", "no@example.com");
  for (const char* tail : {"\"my mail.txt\"", "my mail.txt", "/headers \"my mail.txt\"",
                           "\"my mail.txt\" /headers"}) {
    SCOPED_TRACE(tail);
    const std::string tail_text(tail);
    const outcome result = run_tool({tail});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display.at(5), "Scanning my mail.txt (13 bytes)");
    EXPECT_EQ(result.out, tail_text.find("/headers") == std::string::npos ? "m@example.com\r\n" : "");
  }
}

TEST_F(end_to_end, program_name_forms) {
  folder.write("a.txt", "a@example.com");
  const std::string program = win32::to_bytes(tool_path().wstring());
  // With no space in the program's path it may stand unquoted.
  const bool plain_path = program.find(' ') == std::string::npos;
  struct row {
    std::string line;
    bool finds_a_txt;
  };
  std::vector<row> rows = {
      {"\"" + program + "\"a.txt", true},  // no space needed after the closing quote
      {"\"" + program + "\"   a.txt", true},
      {" a.txt", true},                    // no program name at all
      {"\"" + program + " a.txt", false},  // the quote never closes: empty tail
  };
  if (plain_path) {
    rows.push_back({program + "   a.txt", true});
    rows.push_back({program + "\ta.txt", false});  // the tab stays in the tail, then in the pattern
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    invocation how;
    how.whole_line = r.line;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, r.finds_a_txt ? 0u : 1u);
    EXPECT_EQ(result.out, r.finds_a_txt ? "a@example.com\r\n" : "");
  }
}

TEST_F(end_to_end, nothing_to_scan) {
  folder.write("a.txt", "x@example.com");
  SetFileAttributesW((folder.path() / folder.write("hidden.txt", "h@example.com")).c_str(),
                     FILE_ATTRIBUTE_HIDDEN);
  fs::create_directory(folder.path() / "sub");
  const std::string error = "error: file not found or not specified";
  struct row {
    std::string tail;
    lines display;
  };
  const row rows[] = {
      // Started bare: where to learn more.
      {"", {"-> addrsieve /? or --help lists every switch and pattern form", error}},
      {"/headers", {error}},
      {"   ", {"-> addrsieve /? or --help lists every switch and pattern form", error}},
      {"\"\"", {error}},
      {"*.eml", {error}},
      {"hidden.txt", {error}},
      {"no-such-folder\\*.txt", {error}},
      // A folder named without its separator: how to read it.
      {"sub", {"Passing over sub: a folder (name sub\\ or sub\\** to read its files)", error}},
      // Inside quotes a switch is part of the pattern, which finds nothing.
      {"\"a /strict b\"", {error}},
      {"\"a.txt /strict\"", {error}},
      // A word starting with "/" that holds a further separator or a
      // wildcard is a pattern (here, of the drive's root folder).
      {"/no-such-folder/*.eml", {error}},
      // A word that only a switch could be, but none is known by: an error,
      // and nothing read.
      {"/HEADERS a.txt", {"error: unknown option /HEADERS (see --help)"}},
      {"a.txt /Strict", {"error: unknown option /Strict (see --help)"}},
      {"/x", {"error: unknown option /x (see --help)"}},
      {"--bogus a.txt", {"error: unknown option --bogus (see --help)"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tail);
    const outcome result = run_tool({r.tail});
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(result.display, after_banner(r.display));
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(end_to_end, switches_are_words_of_the_tail_and_options_end_at_a_double_dash) {
  folder.write("a.txt", "a@example.com");
  folder.write("-x", "x@example.com");
  folder.write("lists\\list.mbox", list_mail);
  struct row {
    std::string tail;
    DWORD exit_code;
    std::string list;
  };
  const row rows[] = {
      {"/strict lists\\list.mbox", 0, list_mail_strict_list},
      {"\"lists\\list.mbox /strict\"", 1, ""},  // quoted: one pattern, which finds nothing
      {"-x", 0, "x@example.com\r\n"},           // a file of that name
      {"-- -x", 0, "x@example.com\r\n"},
      {"-- /strict", 1, ""},                     // a pattern after "--"
      {"-y", 1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tail);
    const outcome result = run_tool({r.tail});
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.out, r.list);
  }
  // The folder line and the error reach standard error when that is no
  // console.
  fs::create_directory(folder.path() / "mail");
  invocation how{"mail"};
  how.error_to_file = true;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.error,
            "Passing over mail: a folder (name mail\\ or mail\\** to read its files)\r\n"
            "error: file not found or not specified\r\n");
}

TEST_F(end_to_end, everything_on_one_console) {
  folder.write("a.txt", "b@example.com a@example.com");
  const outcome result = run_tool({"a.txt", "", sink::console});
  EXPECT_EQ(result.exit_code, 0u);
  // The list comes right below the closing line, through the console's own
  // handling of CR LF.
  EXPECT_EQ(result.display, after_banner({
                                "Scanning a.txt (27 bytes)",
                                "  b@example.com",
                                "  a@example.com",
                                "",
                                "Outputting list of emails to STDIO now:",
                                "a@example.com",
                                "b@example.com",
                            }));
}

bool shows_a_line_starting(const lines& display, const std::string& start) {
  return std::any_of(display.begin(), display.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST_F(end_to_end, nothing_is_shown_without_a_console) {
  folder.write("a.txt", "x@example.com");
  invocation how{"a.txt"};
  how.error_to_file = true;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display, lines{});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.out, "x@example.com\r\n");
}

TEST_F(end_to_end, errors_and_warnings_reach_standard_error_when_it_is_no_console) {
  const std::string error_line = "error: file not found or not specified";
  invocation how{"nosuch.txt"};
  how.error_to_file = true;
  outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.display, lines{});
  EXPECT_EQ(result.error, error_line + "\r\n");
  // With the display on the console, they are shown there as well.
  how.out = sink::console;
  result = run_tool(how);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.display, after_banner({error_line}));
  EXPECT_EQ(result.error, error_line + "\r\n");
}

TEST_F(end_to_end, help_and_version) {
  folder.write("a.txt", "x@example.com");
  for (const char* tail : {"/?", "--help", "-h", " /? "}) {
    SCOPED_TRACE(tail);
    const outcome result = run_tool({tail});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display, lines{});  // no banner
    EXPECT_EQ(result.out.rfind("addrsieve " ADDRSIEVE_VERSION ": harvests all unique email", 0),
              0u);
    EXPECT_NE(result.out.find("\r\n  /?, -h, --help  this text\r\n"), std::string::npos);
    // The command line is one pattern here.
    EXPECT_NE(result.out.find("The command line is one pattern"), std::string::npos);
    EXPECT_EQ(result.out.find("several patterns"), std::string::npos);
  }
  const outcome version = run_tool({"--version"});
  EXPECT_EQ(version.exit_code, 0u);
  EXPECT_EQ(version.out, "addrsieve " ADDRSIEVE_VERSION "\r\n");
}

TEST_F(end_to_end, the_file_that_receives_the_list_is_never_read) {
  folder.write("a.txt", "a@example.com");
  folder.write("list.txt", "old@example.com");  // emptied by the redirection
  invocation how{"*.txt"};
  how.out_name = "list.txt";
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0u);  // no sharing violation
  EXPECT_TRUE(
      shows_a_line_starting(result.display, "Passing over list.txt: the list is written to it"));
  EXPECT_FALSE(shows_a_line_starting(result.display, "Scanning list.txt"));
  EXPECT_EQ(result.out, "a@example.com\r\n");

  // Alone, it leaves nothing to scan, and the error line says why.
  how.tail = "list.txt";
  const outcome alone = run_tool(how);
  EXPECT_EQ(alone.exit_code, 1u);
  EXPECT_EQ(alone.display, after_banner({"Passing over list.txt: the list is written to it",
                                         "error: the only file found, list.txt, receives the list"}));
}

// Whether the ANSI code page holds every character of name.
bool code_page_holds(const std::wstring& name) {
  if (GetACP() == CP_UTF8) return true;
  BOOL used_default = FALSE;
  std::string bytes(name.size() * 4 + 1, '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, bytes.data(),
                      static_cast<int>(bytes.size()), "?", &used_default);
  return !used_default;
}

TEST_F(end_to_end, a_name_the_code_page_lacks_is_never_read_as_a_look_alike) {
  // A close equivalent in the code page would open another file: "l" for
  // "\u0142", or a real backslash for a fullwidth one, which leads out of
  // the folder. Such a name is shown with "?" and not read.
  struct named {
    std::wstring name;
    std::string shown;  // with "?" for what the code page lacks
    std::string address;
  };
  const named names[] = {
      {L"za\u0142\u0105cznik.txt", "za??cznik.txt", "secret@example.com"},
      {L"a\uFF3C..\uFF3C..\uFF3Coutside.txt", "a?..?..?outside.txt", "fullwidth@example.com"},
  };
  folder.write("in\\zalacznik.txt", "other@example.com");
  folder.write("outside.txt", "outside@example.com");
  for (const named& n : names) {
    std::ofstream(folder.path() / L"in" / n.name, std::ios::binary) << n.address;
  }
  const outcome result = run_tool({"in\\*.txt"});
  EXPECT_EQ(result.out.find("outside@example.com"), std::string::npos);
  EXPECT_NE(result.out.find("other@example.com\r\n"), std::string::npos);
  bool any_lacking = false;
  for (const named& n : names) {
    SCOPED_TRACE(n.shown);
    if (code_page_holds(n.name)) {
      EXPECT_NE(result.out.find(n.address), std::string::npos);
      continue;
    }
    any_lacking = true;
    EXPECT_EQ(result.out.find(n.address), std::string::npos);
    EXPECT_TRUE(shows_a_line_starting(result.display, "Scanning " + n.shown + " (0 bytes)"));
    EXPECT_TRUE(shows_a_line_starting(result.display, "warning: could not read in\\" + n.shown + ": "));
  }
  EXPECT_EQ(result.exit_code, any_lacking ? 2u : 0u);
}

TEST_F(end_to_end, a_pattern_with_characters_the_code_page_lacks_is_refused) {
  // Each would find files as the "?" that stands for a lost character.
  folder.write("a.txt", "a@example.com");
  folder.write("b.eml", "b@example.com");
  folder.write("abcde.txt", "abcde@example.com");
  folder.write("zal.txt", "zal@example.com");
  folder.write("tree\\sub\\x.txt", "x@example.com");
  std::ofstream(folder.path() / L"caf\u00e9.txt", std::ios::binary) << "cafe@example.com";
  const std::string error = "error: the pattern holds characters this system's code page lacks";
  const std::wstring tails[] = {
      L"\u0436.eml",                          // "?.eml"
      L"\u043e\u0442\u0447\u0451\u0442.txt",  // "?????.txt"
      L"tree\\**\\\u0436*",                  // "?*": every file of the tree
      L"/\u0436",                             // "/?": the help
      L"za\u0142.txt",                        // never "zal.txt" by a look-alike
      L"/headers \u0436.eml",
  };
  int refused = 0;
  for (const std::wstring& tail : tails) {
    SCOPED_TRACE(win32::to_bytes(tail));
    if (code_page_holds(tail)) continue;
    ++refused;
    invocation how;
    how.wide_tail = tail;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(result.display, after_banner({error}));
    EXPECT_EQ(result.out, "");
  }
  if (refused == 0) GTEST_SKIP() << "the code page " << GetACP() << " holds every character";
  // A character the code page holds is read as itself.
  if (code_page_holds(L"caf\u00e9.txt")) {
    invocation how;
    how.wide_tail = L"caf\u00e9.txt";
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "cafe@example.com\r\n");
  }
}

TEST_F(end_to_end, a_long_pattern_is_taken_whole_or_refused) {
  const std::string shallow = std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
  const std::string deep = shallow + std::string(90, 'f') + "\\";
  folder.write(shallow + "f.txt", "f@example.com");
  folder.write(shallow + "g.eml", "g@example.com");
  folder.write(deep + "h.txt", "h@example.com");
  folder.write("a.txt", "a@example.com");
  struct row {
    std::string tail;
    DWORD exit_code;
    std::string list;
  };
  const row rows[] = {
      {deep + "h.txt", 0, "h@example.com\r\n"},  // a path of 298 units
      // 262 units, whose first 256 (all stars after the folder) would also
      // match f.txt.
      {shallow + std::string(56, '*') + ".eml", 0, "g@example.com\r\n"},
      {shallow + "*", 0, "f@example.com\r\ng@example.com\r\n"},
      {std::string(300, '*') + ".eml", 1, ""},  // a name longer than 255 units
      {std::string(256, 'a') + ".txt", 1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tail);
    const outcome result = run_tool({r.tail});
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.out, r.list);
    if (r.exit_code == 1) {
      EXPECT_EQ(result.display, after_banner({"error: the pattern is too long"}));
    }
  }
}

TEST_F(end_to_end, long_paths_and_the_literal_prefix) {
  const std::string deep = std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\";
  folder.write(deep + "deep.txt", "deep@example.com");
  folder.write("top.txt", "top@example.com");
  const std::string literal = "\\\\?\\" + folder.prefix();
  struct row {
    std::string tail;
    std::string list;
  };
  const row rows[] = {
      {literal + "**", "deep@example.com\r\ntop@example.com\r\n"},
      {literal + "*.txt", "top@example.com\r\n"},
      {literal + deep + "deep.txt", "deep@example.com\r\n"},
      {folder.prefix() + deep + "*", "deep@example.com\r\n"},
      {".\\" + std::string(120, 'd') + "\\..\\" + deep + "deep.txt", "deep@example.com\r\n"},
      {"\"" + literal + "**\\deep.txt\" /headers", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.tail);
    invocation how{r.tail};
    how.error_to_file = true;  // no console: the long lines are not shown
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.out, r.list);
  }
}

TEST_F(end_to_end, reserved_device_names_are_read_as_the_files_they_are) {
  // A plain path to "nul.eml" leads to the NUL device, which reads as empty.
  const std::vector<std::string> names = {"aux.txt", "com1.txt", "nul.eml"};
  const testing_support::literal_files_removed removed(folder.path(), names);
  for (const std::string& name : names) {
    ASSERT_TRUE(testing_support::write_literal(folder.path() / name, "x@" + name + ".example"));
  }
  const outcome all = run_tool({"*"});
  EXPECT_EQ(all.exit_code, 0u);
  EXPECT_EQ(all.out, "x@aux.txt.example\r\nx@com1.txt.example\r\nx@nul.eml.example\r\n");
  const outcome exact = run_tool({"nul.eml"});
  EXPECT_EQ(exact.exit_code, 0u);
  EXPECT_EQ(exact.display, after_banner({"Scanning nul.eml (17 bytes)", "  x@nul.eml.example", "",
                                         "Outputting list of emails to STDIO now:"}));
  EXPECT_EQ(exact.out, "x@nul.eml.example\r\n");
}

TEST_F(end_to_end, a_file_it_cannot_open_is_named_and_the_rest_is_harvested) {
  const auto busy = folder.write("a-busy.txt", "hidden@example.com");
  folder.write("b-open.txt", "seen@example.com");
  const HANDLE holder =
      CreateFileW(busy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const outcome result = run_tool({"*.txt"});
  CloseHandle(holder);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.display, after_banner({
                                "Scanning a-busy.txt (0 bytes)",
                                "warning: could not read a-busy.txt: " +
                                    win32::error_reason(ERROR_SHARING_VIOLATION),
                                "Scanning b-open.txt (16 bytes)",
                                "  seen@example.com",
                                "",
                                "Outputting list of emails to STDIO now:",
                            }));
  EXPECT_EQ(result.out, "seen@example.com\r\n");
  EXPECT_EQ(read_file(busy), "hidden@example.com") << "the file is left as it was";
}

// Another program holding a file open while the tool runs: the helper
// program beside the tests (win32_file_holder.cpp), started with pipes for
// its standard input and output.
class file_holder {
 public:
  // mode: "read" or "write"; a writer appends `append` once released.
  file_holder(const fs::path& file, const std::string& mode, const std::string& append) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE its_input = nullptr, its_output = nullptr;
    if (!CreatePipe(&its_input, &to_holder_, &inherited, 0)) return;
    if (!CreatePipe(&from_holder_, &its_output, &inherited, 0)) {
      CloseHandle(its_input);
      return;
    }
    // Only the holder's own ends go to it (and to no run of the tool).
    SetHandleInformation(to_holder_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_holder_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = its_input;
    startup.hStdOutput = its_output;
    startup.hStdError = its_output;
    const fs::path program = tests_folder() / "addrsieve_win32_file_holder.exe";
    std::wstring line = L"\"" + program.wstring() + L"\" " + win32::to_wide(mode) + L" \"" +
                        file.wstring() + L"\" \"" + win32::to_wide(append) + L"\"";
    started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process_) != 0;
    CloseHandle(its_input);
    CloseHandle(its_output);
    if (!started_) return;
    std::string said;
    char chunk[16];
    DWORD got = 0;
    while (said.size() < 9 && ReadFile(from_holder_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      said.append(chunk, got);
    }
    holding_ = said == "holding\r\n";
  }
  file_holder(const file_holder&) = delete;
  file_holder& operator=(const file_holder&) = delete;
  ~file_holder() {
    release();
    if (from_holder_ != nullptr) CloseHandle(from_holder_);
  }

  bool holding() const { return holding_; }

  // Ends the holder's standard input, which lets it go; its exit code.
  DWORD release() {
    if (to_holder_ != nullptr) CloseHandle(to_holder_);
    to_holder_ = nullptr;
    if (!started_) return 99;
    started_ = false;
    DWORD code = 99;
    if (WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process_.hProcess, &code);
    } else {
      TerminateProcess(process_.hProcess, 99);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    return code;
  }

 private:
  HANDLE to_holder_ = nullptr;
  HANDLE from_holder_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool holding_ = false;
};

TEST_F(end_to_end, a_file_another_program_holds_open_is_read) {
  const auto mailbox = folder.write("mailbox.mbox", message);
  const outcome unheld = run_tool({"*.mbox"});
  ASSERT_EQ(unheld.exit_code, 0u);
  ASSERT_FALSE(unheld.out.empty());
  // A reader holds it as the tool itself does (a second run, an indexer),
  // a writer as a mail client does, which appends once the tool is done.
  for (const char* mode : {"read", "write"}) {
    SCOPED_TRACE(mode);
    file_holder holder(mailbox, mode, "new@example.com");
    ASSERT_TRUE(holder.holding());
    const outcome result = run_tool({"*.mbox"});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.display, unheld.display);
    EXPECT_EQ(result.out, unheld.out);
    EXPECT_EQ(holder.release(), 0u) << "the holder's own use of the file is undisturbed";
  }
  EXPECT_EQ(read_file(mailbox), std::string(message) + "new@example.com");
}

// Runs command through cmd.exe in the folder, as typed at its prompt there
// (from a batch file kept outside the folder); the exit code.
DWORD run_in_cmd(const fs::path& where, const std::string& command) {
  const temp_folder batch_folder;
  const fs::path batch = batch_folder.write("run.bat", "@" + command + "\r\n");
  std::wstring line = L"cmd.exe /c \"" + batch.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      where.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cmd.exe could not be started: " << GetLastError();
    return 99;
  }
  DWORD code = 99;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << "the run did not end within two minutes";
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// The names the folder lists, in its order.
lines listed_names(const fs::path& where) {
  lines names;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((where / L"*.*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::to_bytes(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

TEST_F(end_to_end, a_list_and_its_errors_redirected_into_the_folder_read) {
  // "addrsieve *.* > list.txt 2> err.txt" at cmd's prompt: the file that
  // receives the list is passed over; the one that receives standard error
  // is read like any other file, with whatever it holds by then. Here that
  // may be the warning about a file that another program holds without
  // sharing it, whose name reads as an address.
  const std::string command = "\"" + win32::to_bytes(tool_path().wstring()) +
                              "\" *.* > list.txt 2> err.txt";
  folder.write("a.txt", "a@example.com");
  for (const bool held_file : {false, true}) {
    SCOPED_TRACE(held_file ? "with a file held" : "every file readable");
    const std::string held_name = "busy@example.com.txt";
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (held_file) {
      holder = CreateFileW(folder.write(held_name, "hidden@example.com").c_str(), GENERIC_READ, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    folder.write("list.txt", "old@example.com");  // emptied by the redirection
    folder.write("err.txt", "old@example.com");
    const lines order = listed_names(folder.path());
    const auto place = [&](const std::string& name) {
      return std::find(order.begin(), order.end(), name) - order.begin();
    };
    const DWORD exit_code = run_in_cmd(folder.path(), command);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

    std::string warnings;
    const std::string list = "a@example.com\r\n";
    // Read once the warning went into it, err.txt also gives the name. The
    // warning is written by the thread that shows lines, so when the held
    // file is listed before err.txt, err.txt may be read before or after
    // it arrives; listed after, never.
    std::string with_name = list;
    if (held_file) {
      warnings = "warning: could not read " + held_name + ": " +
                 win32::error_reason(ERROR_SHARING_VIOLATION) + "\r\n";
      if (place(held_name) < place("err.txt")) with_name += held_name + "\r\n";
    }
    EXPECT_EQ(exit_code, held_file ? 2u : 0u);
    const std::string listed = read_file(folder.path() / "list.txt");
    EXPECT_TRUE(listed == list || listed == with_name) << listed;
    EXPECT_EQ(read_file(folder.path() / "err.txt"), warnings);
    std::error_code ignored;
    fs::remove(folder.path() / held_name, ignored);
  }
}

TEST_F(end_to_end, a_failed_write_of_the_list_is_reported) {
  folder.write("a.txt", "x@example.com");
  const outcome result = run_tool({"a.txt", "", sink::read_only_file});
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.display, after_banner({
                                "Scanning a.txt (13 bytes)",
                                "  x@example.com",
                                "",
                                "Outputting list of emails to STDIO now:",
                                "error: could not write the list to standard output: " +
                                    win32::error_reason(ERROR_ACCESS_DENIED),
                            }));
}

TEST_F(end_to_end, a_reader_that_went_away_is_no_error) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "user" + std::to_string(i) + "@example.com\n";
  folder.write("a.txt", many);
  const outcome result = run_tool({"a.txt", "", sink::broken_pipe});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display.back(), "Outputting list of emails to STDIO now:");
}

TEST_F(end_to_end, a_reader_that_stops_reading_is_no_error) {
  // What "| more" or "| head" does when it has seen enough: the list is
  // written as far as the reader takes it, and the run ends well.
  std::string many;
  for (int i = 0; i < 30000; ++i) many += "user" + std::to_string(i) + "@example.com\n";
  folder.write("a.txt", many);
  for (const sink closed : {sink::pipe_closed_early, sink::disconnected_pipe}) {
    SCOPED_TRACE(closed == sink::pipe_closed_early ? "closed after the first bytes" : "disconnected");
    invocation how{"a.txt", "", closed};
    how.error_to_file = true;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.error, "");
  }
}

// The console modes a user may have: line editing and echo, and escape
// sequences acted upon.
constexpr DWORD typing_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
constexpr DWORD output_mode =
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;

TEST_F(end_to_end, the_console_modes_are_put_back_on_every_way_out) {
  folder.write("a.txt", "x@example.com");
  struct test_case {
    const char* what;
    std::string tail;
    sink out;
    DWORD exit_code;
  };
  const test_case cases[] = {
      {"the list to a file", "a.txt", sink::file, 0},
      {"the list on the console", "a.txt", sink::console, 0},
      {"--version", "--version", sink::file, 0},
      {"nothing to scan", "nosuch.txt", sink::file, 1},
      {"the list not written", "a.txt", sink::read_only_file, 2},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetConsoleMode(keyboard(), typing_mode));
    ASSERT_TRUE(SetConsoleMode(screen(), output_mode));
    invocation how{c.tail, "", c.out};
    how.no_input = true;
    how.input_handle = inheritable(keyboard());
    EXPECT_EQ(run_tool(how).exit_code, c.exit_code);
    DWORD typing_after = 0, output_after = 0;
    ASSERT_TRUE(GetConsoleMode(keyboard(), &typing_after));
    ASSERT_TRUE(GetConsoleMode(screen(), &output_after));
    EXPECT_EQ(typing_after, typing_mode);
    EXPECT_EQ(output_after, output_mode);
  }
}

TEST_F(end_to_end, a_control_event_ends_the_run_as_interrupted_with_the_console_modes_back) {
  // Ctrl+C sent to every process on the console, as another program may
  // send it (Wine sends no Ctrl+Break this way).
  ASSERT_TRUE(SetConsoleMode(screen(), output_mode));
  // Standard input stays open, so the run waits there for more.
  invocation how{"-"};
  how.input = "a@example.com ";
  how.out = sink::console;
  bool ended = false;
  how.while_running = [&](const PROCESS_INFORMATION& tool) {
    ASSERT_TRUE(shown_in_time("Scanning standard input"));
    // This program lets the event pass: it is the tool's.
    SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ended = WaitForSingleObject(tool.hProcess, 30000) == WAIT_OBJECT_0;
    SetConsoleCtrlHandler(nullptr, FALSE);
  };
  const outcome result = run_tool(how);
  EXPECT_TRUE(ended) << "the event did not end the run";
  EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  // Nothing says the list is complete: no closing line, no list.
  EXPECT_FALSE(shows_a_line_starting(result.display, "Outputting list"));
  DWORD output_after = 0;
  ASSERT_TRUE(GetConsoleMode(screen(), &output_after));
  EXPECT_EQ(output_after, output_mode);
}

// Writes a file of zero bytes up to offset, then tail: sparse on Wine's
// Linux disk.
bool write_sparse(const fs::path& path, std::int64_t offset, const std::string& tail) {
  const HANDLE maker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (maker == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  DWORD written = 0;
  const bool made = SetFilePointerEx(maker, at, nullptr, FILE_BEGIN) &&
                    WriteFile(maker, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
  CloseHandle(maker);
  return made && written == tail.size();
}

TEST_F(end_to_end, a_file_past_4_gib_is_never_cut_to_32_bits) {
  // 4 GiB of zero bytes, then an address.
  ASSERT_TRUE(write_sparse(folder.path() / "big.bin", std::int64_t{4} << 30, "x@example.com"));
  const outcome result = run_tool({"big.bin"});
  // Read in blocks, the file is harvested whole even by a 32-bit process.
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display, after_banner({
                                "Scanning big.bin (4,294,967,309 bytes)",
                                "  x@example.com",
                                "",
                                "Outputting list of emails to STDIO now:",
                            }));
  EXPECT_EQ(result.out, "x@example.com\r\n");
}

TEST_F(end_to_end, a_long_run_past_4_gib_is_read_again_where_it_lies) {
  // A 400 KiB address from 100 KiB before 4 GiB on: too long to be kept at
  // the block's end, it is read again at its offset once it has ended, partly
  // past 4 GiB. The reading in blocks goes on where it was, three blocks on.
  const std::string long_local(400 << 10, 'L');
  ASSERT_TRUE(write_sparse(folder.path() / "big.bin", (std::int64_t{4} << 30) - (100 << 10),
                           long_local + "@Example.com after@example.com" +
                               std::string(3 << 20, ' ') + "last@example.com"));
  invocation how{"big.bin"};
  how.error_to_file = true;  // no console: the long line is not shown
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.out == "after@example.com\r\nlast@example.com\r\n" +
                                std::string(400 << 10, 'l') + "@example.com\r\n")
      << result.out.size() << " bytes written";
}

TEST_F(end_to_end, a_read_only_file_is_read_whole) {
  // Three blocks' worth, with an address across the first block's end.
  std::string bytes = "first@example.com ";
  bytes.resize((std::size_t{1} << 20) - 8, ' ');
  bytes += "across@example.com ";
  bytes.resize(std::size_t{5} << 19, ' ');
  bytes += "last@example.com";
  const auto path = folder.write("read-only.txt", bytes);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD before = GetFileAttributesW(path.c_str());
  const outcome result = run_tool({"read-only.txt"});
  const DWORD after = GetFileAttributesW(path.c_str());
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.display, after_banner({
                                "Scanning read-only.txt (2,621,456 bytes)",
                                "  first@example.com",
                                "  across@example.com",
                                "  last@example.com",
                                "",
                                "Outputting list of emails to STDIO now:",
                            }));
  EXPECT_EQ(result.out, "across@example.com\r\nfirst@example.com\r\nlast@example.com\r\n");
  EXPECT_NE(before & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(after, before) << "the file is left as it was";
  EXPECT_TRUE(read_file(path) == bytes);
}

}  // namespace
}  // namespace addrsieve
