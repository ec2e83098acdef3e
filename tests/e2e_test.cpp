// End-to-end runs of the real addrsieve binary on files in a temporary
// folder. The display is caught through a pseudo-terminal in raw mode, so
// the bytes the tool writes arrive untranslated; standard output goes to a
// file, a pipe or /dev/full.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_texts.h"
#include "gzip_support.h"
#include "page_cache.h"
#include "temp_folder.h"
#include "zip_support.h"

namespace {

namespace fs = std::filesystem;
using addrsieve::testing_support::banner;
using addrsieve::testing_support::deflated;
using addrsieve::testing_support::gzip_member;
using addrsieve::testing_support::utf16_text;
using addrsieve::testing_support::zip_entry;
using addrsieve::testing_support::zip_file;
using addrsieve::testing_support::list_mail;
using addrsieve::testing_support::list_mail_strict_found;
using addrsieve::testing_support::list_mail_strict_list;
using addrsieve::testing_support::list_mail_strict_headers_found;
using addrsieve::testing_support::list_mail_strict_headers_list;
using addrsieve::testing_support::forwarded_mail;
using addrsieve::testing_support::forwarded_mail_strict_found;
using addrsieve::testing_support::forwarded_mail_strict_list;
using addrsieve::testing_support::forwarded_mail_strict_headers_found;
using addrsieve::testing_support::forwarded_mail_strict_headers_list;
using addrsieve::testing_support::message;
using addrsieve::testing_support::read_file;
using addrsieve::testing_support::temp_folder;

enum class sink { terminal, file, broken_pipe, full_device };

struct invocation {
  std::vector<std::string> arguments;
  fs::path folder;               // working folder of the run
  sink out = sink::file;         // standard output
  sink err = sink::terminal;     // standard error
  std::string binary = ADDRSIEVE_BINARY;
  bool as_nobody = false;        // drop root privileges before the run
  int time_limit_seconds = 30;   // the run is killed and the test fails after this
  std::vector<int> closed = {};  // standard descriptors the tool starts without
  rlim_t address_space = 0;      // a limit on the tool's address space (RLIMIT_AS), 0: none
  rlim_t file_size = 0;          // a limit on the size of the files it writes (RLIMIT_FSIZE), 0: none
  rlim_t open_files = 0;         // a limit on the descriptors it may hold (RLIMIT_NOFILE), 0: none
  std::string out_name = ".stdout";  // the file in the folder that a file sink writes to
  bool input_terminal = false;       // standard input is the terminal too (else /dev/null)
  std::string input = {};            // when not empty: standard input's bytes, through a pipe
  bool input_from_file = false;      // or from a file they are written to
  std::string interrupt_on = {};     // once the terminal shows this, the tool gets SIGINT
};

struct outcome {
  int exit_code = -1;
  std::string terminal;  // every byte written to the pseudo-terminal
  std::string out;       // standard output, when it went to a file
  std::string err;       // standard error, when it went to a file
};

outcome run_tool(const invocation& how) {
  outcome result;
  termios raw{};
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return result;
  }
  const fs::path out_file = how.folder / how.out_name;
  const fs::path err_file = how.folder / ".stderr";
  int broken[2] = {-1, -1};
  if (how.out == sink::broken_pipe && pipe(broken) != 0) ADD_FAILURE() << "pipe failed";
  if (broken[0] >= 0) close(broken[0]);  // the reader is gone before anything is written
  const fs::path in_file = how.folder / ".stdin";
  int input[2] = {-1, -1};
  if (!how.input.empty()) {
    if (how.input_from_file) {
      std::ofstream(in_file, std::ios::binary) << how.input;
      input[0] = open(in_file.c_str(), O_RDONLY);
    } else if (pipe(input) != 0) {
      ADD_FAILURE() << "pipe failed";
    }
  }

  const pid_t child = fork();
  if (child == 0) {
    const auto connect = [&](sink target, int fd, const fs::path& file) {
      int source = -1;
      switch (target) {
        case sink::terminal: source = slave; break;
        case sink::file: source = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        case sink::broken_pipe: source = broken[1]; break;
        case sink::full_device: source = open("/dev/full", O_WRONLY); break;
      }
      if (source < 0 || dup2(source, fd) < 0) _exit(126);
    };
    const int no_input = open("/dev/null", O_RDONLY);
    dup2(how.input_terminal ? slave : input[0] >= 0 ? input[0] : no_input, 0);
    if (input[1] >= 0) close(input[1]);
    connect(how.out, 1, out_file);
    connect(how.err, 2, err_file);
    if (chdir(how.folder.c_str()) != 0) _exit(126);
    if (how.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (how.address_space != 0) {
      const rlimit limit{how.address_space, how.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (how.file_size != 0) {
      const rlimit limit{how.file_size, how.file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (how.open_files != 0) {
      const rlimit limit{how.open_files, how.open_files};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    for (const int fd : how.closed) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(how.binary.c_str()));
    for (const auto& argument : how.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  if (broken[1] >= 0) close(broken[1]);
  if (input[0] >= 0) close(input[0]);
  // Standard input's bytes are written while the terminal is drained.
  std::thread writer;
  if (input[1] >= 0) {
    writer = std::thread([&how, fd = input[1]] {
      const char* data = how.input.data();
      std::size_t left = how.input.size();
      while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }

  // Drain the terminal while the tool runs (a full pty would stall it) and
  // until every holder of its other end has gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(how.time_limit_seconds);
  int status = 0;
  bool exited = false;
  bool interrupted = false;
  for (;;) {
    if (!how.interrupt_on.empty() && !interrupted &&
        result.terminal.find(how.interrupt_on) != std::string::npos) {
      kill(child, SIGINT);  // as Ctrl+C does, but the terminal is raw
      interrupted = true;
    }
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char chunk[65536];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n > 0) {
        result.terminal.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (exited) break;  // EIO: the other end is closed
    }
    if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
    if (exited && (ready.revents & (POLLHUP | POLLERR)) != 0 && (ready.revents & POLLIN) == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      if (!exited) waitpid(child, &status, 0);
      ADD_FAILURE() << "the run did not end within " << how.time_limit_seconds << " seconds";
      break;
    }
  }
  close(master);
  if (writer.joinable()) writer.join();
  fs::remove(in_file);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (how.out == sink::file) result.out = read_file(out_file);
  if (how.err == sink::file) result.err = read_file(err_file);
  std::error_code ignored;
  fs::remove(out_file, ignored);
  fs::remove(err_file, ignored);
  return result;
}

// The display bytes of these lines: each one ends with CR LF.
std::string shown(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string shown_after_banner(const std::vector<std::string>& lines) {
  return shown(banner) + shown(lines);
}

TEST(end_to_end, list_to_a_file_display_on_the_terminal) {
  temp_folder folder;
  folder.write("message.eml", message);
  const outcome result = run_tool({{"*.eml"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal, shown_after_banner({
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

TEST(end_to_end, headers_only) {
  temp_folder folder;
  folder.write("mail/message.eml", message);
  const outcome result = run_tool({{"/headers", "mail/"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal, shown_after_banner({
                                 "Scanning message.eml (167 bytes)",
                                 "  ann@example.org",
                                 "  bob@example.net",
                                 "",
                                 "Outputting list of emails to STDIO now:",
                             }));
  EXPECT_EQ(result.out, "ann@example.org\r\nbob@example.net\r\n");
}

TEST(end_to_end, strict_reads_addresses_as_mail_systems_do) {
  temp_folder folder;
  folder.write("list.mbox", list_mail);
  const std::string scanning = "Scanning list.mbox (445 bytes)";
  std::vector<std::string> strict_display = {scanning};
  strict_display.insert(strict_display.end(), list_mail_strict_found.begin(),
                        list_mail_strict_found.end());
  strict_display.insert(strict_display.end(), {"", "Outputting list of emails to STDIO now:"});
  std::vector<std::string> strict_headers_display = {scanning};
  strict_headers_display.insert(strict_headers_display.end(),
                                list_mail_strict_headers_found.begin(),
                                list_mail_strict_headers_found.end());
  strict_headers_display.insert(strict_headers_display.end(),
                                {"", "Outputting list of emails to STDIO now:"});
  struct row {
    std::vector<std::string> arguments;
    std::vector<std::string> display;
    std::string list;
  };
  const row rows[] = {
      // Without the switch, the rule as it always was: the hyphen ends an
      // address, a trailing full stop stays.
      {{"list.mbox"},
       {scanning, "  owner@lists.example", "  owner@vger.example", "  stefanr@s5r6.in",
        "  kernel@vger.example", "  kim.lee@example.com", "  getty@.service",
        "  kim.lee@example.com.", "  pnpm@7.x", "  mach_print@@glibc_2.32.", "",
        "Outputting list of emails to STDIO now:"},
       "getty@.service\r\nkernel@vger.example\r\nkim.lee@example.com\r\n"
       "kim.lee@example.com.\r\nmach_print@@glibc_2.32.\r\nowner@lists.example\r\n"
       "owner@vger.example\r\npnpm@7.x\r\nstefanr@s5r6.in\r\n"},
      {{"/strict", "list.mbox"}, strict_display, list_mail_strict_list},
      {{"list.mbox", "/strict"}, strict_display, list_mail_strict_list},
      // With LF line ends every line is a line of its own: the address
      // fields' lines, not the mbox separator nor the Subject: line.
      {{"/strict", "/headers", "list.mbox"}, strict_headers_display,
       list_mail_strict_headers_list},
      // Without /strict, an LF-only file is one header line.
      {{"/headers", "list.mbox"},
       {scanning, "  stefanr@s5r6.in", "  kernel@vger.example", "  kim.lee@example.com", "",
        "Outputting list of emails to STDIO now:"},
       "kernel@vger.example\r\nkim.lee@example.com\r\nstefanr@s5r6.in\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_tool({r.arguments, folder.path()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.terminal, shown_after_banner(r.display));
    EXPECT_EQ(result.out, r.list);
  }
}

TEST(end_to_end, strict_reads_mail_as_mail) {
  // Identifiers are no addresses; /headers keeps the address fields' lines,
  // folded ones and a forwarded message's included; the same with CR LF
  // line ends.
  temp_folder folder;
  std::string crlf;
  for (const char* c = forwarded_mail; *c != '\0'; ++c) {
    if (*c == '\n') crlf += '\r';
    crlf += *c;
  }
  folder.write("lf.eml", forwarded_mail);
  folder.write("crlf.eml", crlf);
  struct row {
    std::vector<std::string> switches;
    const std::vector<std::string>& found;
    std::string list;
  };
  const row rows[] = {
      {{"/strict"}, forwarded_mail_strict_found, forwarded_mail_strict_list},
      {{"/strict", "/headers"}, forwarded_mail_strict_headers_found,
       forwarded_mail_strict_headers_list},
  };
  for (const row& r : rows) {
    for (const std::string name : {"lf.eml", "crlf.eml"}) {
      SCOPED_TRACE(testing::PrintToString(r.switches) + " " + name);
      std::vector<std::string> arguments = r.switches;
      arguments.push_back(name);
      const outcome result = run_tool({arguments, folder.path()});
      const std::size_t size = name == "lf.eml" ? std::strlen(forwarded_mail) : crlf.size();
      std::vector<std::string> display = {"Scanning " + name + " (" + std::to_string(size) +
                                          " bytes)"};
      display.insert(display.end(), r.found.begin(), r.found.end());
      display.insert(display.end(), {"", "Outputting list of emails to STDIO now:"});
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.terminal, shown_after_banner(display));
      EXPECT_EQ(result.out, r.list);
    }
  }
}

TEST(end_to_end, everything_on_one_terminal) {
  temp_folder folder;
  folder.write("a.txt", "b@example.com a@example.com");
  const outcome result = run_tool({{"a.txt"}, folder.path(), sink::terminal, sink::file});
  EXPECT_EQ(result.exit_code, 0);
  // The list follows the closing line on the same terminal; standard error
  // receives nothing.
  EXPECT_EQ(result.terminal, shown_after_banner({
                                 "Scanning a.txt (27 bytes)",
                                 "  b@example.com",
                                 "  a@example.com",
                                 "",
                                 "Outputting list of emails to STDIO now:",
                                 "a@example.com",
                                 "b@example.com",
                             }));
  EXPECT_EQ(result.err, "");
}

TEST(end_to_end, nothing_is_shown_without_a_terminal) {
  temp_folder folder;
  folder.write("a.txt", "x@example.com");
  const outcome result = run_tool({{"a.txt"}, folder.path(), sink::file, sink::file});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "x@example.com\r\n");
}

TEST(end_to_end, errors_and_warnings_reach_standard_error_when_it_is_no_terminal) {
  temp_folder folder;
  folder.write("a.txt", "x@example.com");
  struct row {
    std::vector<std::string> arguments;
    sink out;
    int exit_code;
    std::string err;
    std::string terminal;
  };
  const row rows[] = {
      // Nobody watches: only the problems are written, as Unix text.
      {{"nosuch.txt"}, sink::file, 1, "error: file not found or not specified\n", ""},
      {{"no\x1b[2Jsuch.txt", "a.txt"},
       sink::file,
       2,
       "warning: could not read no?[2Jsuch.txt: No such file or directory\n",
       ""},
      // The display is on the terminal and shows them there as well.
      {{"nosuch.txt"},
       sink::terminal,
       1,
       "error: file not found or not specified\n",
       shown_after_banner({"error: file not found or not specified"})},
      {{"a.txt"}, sink::file, 0, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_tool({r.arguments, folder.path(), r.out, sink::file});
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(result.terminal, r.terminal);
  }
}

TEST(end_to_end, help_and_version) {
  temp_folder folder;
  for (const std::string option : {"--help", "-h"}) {
    const outcome result = run_tool({{option}, folder.path()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.terminal, "");  // no banner
    EXPECT_EQ(result.out.rfind("addrsieve " ADDRSIEVE_VERSION ": harvests all unique email", 0),
              0u);
    EXPECT_NE(result.out.find("\r\n  /strict "), std::string::npos);
    EXPECT_NE(result.out.find("\r\n  2  a file or folder could not be read"), std::string::npos);
  }
  const outcome version = run_tool({{"--version"}, folder.path()});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "addrsieve " ADDRSIEVE_VERSION "\r\n");
}

TEST(end_to_end, exact_names) {
  temp_folder folder;
  folder.write("a.txt", "a@example.com");
  folder.write(".hidden.txt", "hidden@example.com");
  folder.write("sub/b.txt", "b@example.com");
  const std::string closing = "Outputting list of emails to STDIO now:";
  const std::string missing = "warning: could not read nosuch.txt: No such file or directory";
  struct row {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> after_banner;
  };
  const row rows[] = {
      // Named exactly, a name with a leading full stop is read; found by a
      // wildcard, it is passed over.
      {{".hidden.txt"},
       0,
       {"Scanning .hidden.txt (18 bytes)", "  hidden@example.com", "", closing}},
      {{"*.txt"}, 0, {"Scanning a.txt (13 bytes)", "  a@example.com", "", closing}},
      // A name that leads nowhere is a file not read, once another one is.
      {{"nosuch.txt", "a.txt"},
       2,
       {missing, "Scanning a.txt (13 bytes)", "  a@example.com", "", closing}},
      {{"a.txt", "sub/nosuch.txt"},
       2,
       {"Scanning a.txt (13 bytes)", "  a@example.com",
        "warning: could not read sub/nosuch.txt: No such file or directory", "", closing}},
      {{"nosuch.txt"}, 1, {"error: file not found or not specified"}},
      // A wildcard that matches nothing is passed over without a word; a
      // folder named without its separator with one that says how to read
      // it.
      {{"sub", "*.eml", "a.txt"},
       0,
       {"Passing over sub: a folder (name sub/ or 'sub/**' to read its files)",
        "Scanning a.txt (13 bytes)", "  a@example.com", "", closing}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_tool({r.arguments, folder.path()});
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.terminal, shown_after_banner(r.after_banner));
  }
}

TEST(end_to_end, the_file_that_receives_the_list_is_never_read) {
  temp_folder folder;
  folder.write("a.txt", "a@example.com");
  folder.write("list.txt", "old@example.com");  // emptied by the redirection
  const std::string passed = "Passing over list.txt: the list is written to it";
  const std::string closing = "Outputting list of emails to STDIO now:";
  invocation how{{"a.txt", "list.txt"}, folder.path()};
  how.out_name = "list.txt";
  outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal, shown_after_banner({"Scanning a.txt (13 bytes)", "  a@example.com",
                                                 passed, "", closing}));
  EXPECT_EQ(result.out, "a@example.com\r\n");

  // Whatever name leads to it; alone, it leaves nothing to scan, and the
  // error line says so, on standard error too.
  fs::create_symlink("list.txt", folder.path() / "link.txt");
  how.arguments = {"link.txt"};
  result = run_tool(how);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.terminal, shown_after_banner({"Passing over link.txt: the list is written to it",
                                                 "error: the only file found, link.txt, receives "
                                                 "the list"}));
  EXPECT_EQ(result.out, "");
  how.arguments = {"list.txt"};  // addrsieve list.txt > list.txt
  how.err = sink::file;
  result = run_tool(how);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: the only file found, list.txt, receives the list\n");
  EXPECT_EQ(result.out, "");
}

TEST(end_to_end, ctrl_c_stops_the_run) {
  // A sparse file far too large to be scanned before the signal arrives.
  temp_folder folder;
  const std::string path = folder.prefix() + "big.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64LL << 30), 0);
  close(fd);
  invocation how{{"big.bin"}, folder.path()};
  how.input_terminal = true;  // as typed at the terminal
  how.interrupt_on = "Scanning big.bin";
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 128 + SIGINT);
  EXPECT_EQ(result.out, "");  // no list is passed off as whole
  EXPECT_EQ(result.terminal.find("Outputting"), std::string::npos);
}

TEST(end_to_end, nothing_to_scan) {
  temp_folder folder;
  folder.write("a.txt", "x@example.com");
  const std::string error = "error: file not found or not specified";
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"/headers"}, {"*.eml"}, {"  "}, {"a.txt/"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const outcome result = run_tool({arguments, folder.path()});
    EXPECT_EQ(result.exit_code, 1);
    // Started with no arguments at all, it says where to learn more.
    EXPECT_EQ(result.terminal,
              arguments.empty()
                  ? shown_after_banner(
                        {"-> addrsieve --help lists every switch and pattern form", error})
                  : shown_after_banner({error}));
    EXPECT_EQ(result.out, "");
  }
}

TEST(end_to_end, switches_count_only_as_whole_arguments) {
  temp_folder folder;
  folder.write("lib/wsgiref/headers.py", "From: a@example.com\r\nsee b@example.com\r\n");
  folder.write("mail/strict/a.eml", "Cc: linux-kernel@vger.example.org\r\nx@example.org\r\n");
  folder.write("mail/b.eml", "never@example.com");
  const std::string closing = "Outputting list of emails to STDIO now:";
  struct row {
    std::vector<std::string> arguments;
    std::vector<std::string> after_banner;
    std::string list;
  };
  const row rows[] = {
      // A path that holds a switch's bytes is a path, and the switch is off.
      {{"lib/wsgiref/headers.py"},
       {"Scanning headers.py (40 bytes)", "  a@example.com", "  b@example.com", "", closing},
       "a@example.com\r\nb@example.com\r\n"},
      {{"mail/strict/*"},
       {"Scanning a.eml (50 bytes)", "  kernel@vger.example.org", "  x@example.org", "", closing},
       "kernel@vger.example.org\r\nx@example.org\r\n"},
      // Standing on their own, they are switches.
      {{"/strict", "mail/strict/*", "/headers"},
       {"Scanning a.eml (50 bytes)", "  linux-kernel@vger.example.org", "", closing},
       "linux-kernel@vger.example.org\r\n"},
      {{"/strict", "mail/strict/*"},
       {"Scanning a.eml (50 bytes)", "  linux-kernel@vger.example.org", "  x@example.org", "",
        closing},
       "linux-kernel@vger.example.org\r\nx@example.org\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_tool({r.arguments, folder.path()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.terminal, shown_after_banner(r.after_banner));
    EXPECT_EQ(result.out, r.list);
  }
}

TEST(end_to_end, unknown_options_and_files_named_like_options) {
  temp_folder folder;
  folder.write("-x", "x@example.com");
  folder.write("a.txt", "a@example.com");
  fs::create_directory(folder.path() / "empty");
  const std::string closing = "Outputting list of emails to STDIO now:";
  struct row {
    std::vector<std::string> arguments;
    std::string in;  // the folder it runs in, below the temporary one
    int exit_code;
    std::vector<std::string> after_banner;
    std::string list;
  };
  const row rows[] = {
      // Nothing is read, whatever else is named.
      {{"a.txt", "--bogus"}, "", 1, {"error: unknown option --bogus (see --help)"}, ""},
      {{"-x", "../a.txt"}, "empty", 1, {"error: unknown option -x (see --help)"}, ""},
      // A file of that name is read; after "--" every argument is a pattern.
      {{"-x"}, "", 0, {"Scanning -x (13 bytes)", "  x@example.com", "", closing},
       "x@example.com\r\n"},
      {{"--", "-x", "/strict"},
       "",
       2,
       {"Scanning -x (13 bytes)", "  x@example.com",
        "warning: could not read /strict: No such file or directory", "", closing},
       "x@example.com\r\n"},
      {{"--", "-x"}, "empty", 1, {"error: file not found or not specified"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_tool({r.arguments, folder.path() / r.in});
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.terminal, shown_after_banner(r.after_banner));
    EXPECT_EQ(result.out, r.list);
  }
  // Nobody watching: the error line reaches standard error.
  const outcome unwatched = run_tool({{"--bogus"}, folder.path(), sink::file, sink::file});
  EXPECT_EQ(unwatched.exit_code, 1);
  EXPECT_EQ(unwatched.err, "error: unknown option --bogus (see --help)\n");
  EXPECT_EQ(unwatched.out, "");
}

TEST(end_to_end, a_folder_named_without_its_separator_is_passed_over_with_a_word) {
  temp_folder folder;
  folder.write("a.txt", "a@example.com");
  folder.write("mail/m.eml", "m@example.com");
  const std::string passed = "Passing over mail: a folder (name mail/ or 'mail/**' to read its files)";
  // As "addrsieve *" hands them over: the folder's files are read, and the
  // run ends well.
  outcome result = run_tool({{"a.txt", "mail"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal,
            shown_after_banner({"Scanning a.txt (13 bytes)", "  a@example.com", passed, "",
                                "Outputting list of emails to STDIO now:"}));
  EXPECT_EQ(result.out, "a@example.com\r\n");
  // Nothing else: the line says why nothing was read, on standard error too.
  result = run_tool({{"mail"}, folder.path(), sink::file, sink::file});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, passed + "\nerror: file not found or not specified\n");
  EXPECT_EQ(result.out, "");
  result = run_tool({{"mail"}, folder.path()});
  EXPECT_EQ(result.terminal,
            shown_after_banner({passed, "error: file not found or not specified"}));
}

TEST(end_to_end, a_full_disk_is_reported) {
  temp_folder folder;
  folder.write("a.txt", "x@example.com");
  const outcome result = run_tool({{"a.txt"}, folder.path(), sink::full_device});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.terminal,
            shown_after_banner({"Scanning a.txt (13 bytes)", "  x@example.com", "",
                                "Outputting list of emails to STDIO now:",
                                "error: could not write the list to standard output: "
                                "No space left on device"}));
}

TEST(end_to_end, a_limit_on_the_list_file_size_is_reported) {
  // Past the limit the system would end the tool with a signal, mid-line
  // and without a word; the write fails instead and is reported.
  temp_folder folder;
  folder.write("a.txt", "a@example.com b@example.com c@example.com");
  invocation how{{"a.txt"}, folder.path()};
  how.file_size = 20;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.terminal,
            shown_after_banner({"Scanning a.txt (41 bytes)", "  a@example.com", "  b@example.com",
                                "  c@example.com", "", "Outputting list of emails to STDIO now:",
                                "error: could not write the list to standard output: "
                                "File too large"}));
  EXPECT_EQ(result.out, "a@example.com\r\nb@exa");  // as much as the limit lets in
}

TEST(end_to_end, a_reader_that_went_away_is_no_error) {
  temp_folder folder;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "user" + std::to_string(i) + "@example.com\n";
  folder.write("a.txt", many);
  const outcome result = run_tool({{"a.txt"}, folder.path(), sink::broken_pipe, sink::file});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

TEST(end_to_end, a_long_list_reaches_its_file_whole) {
  // Many blocks of output, whether or not someone watches (when nobody
  // does, most addresses are stored unchecked and the sort drops the
  // repeats), to a file, a full disk and a reader that went away.
  temp_folder folder;
  std::string text;
  std::vector<std::string> addresses;
  for (int i = 0; i < 150000; ++i) {
    addresses.push_back("user" + std::to_string(i) + "@example.com");
    text += "To: " + addresses.back() + "\r\n";
  }
  for (int i = 0; i < 50; ++i) text += addresses[static_cast<std::size_t>(i) * 2999] + " ";
  folder.write("a.txt", text);
  std::sort(addresses.begin(), addresses.end());
  std::string list;
  for (const std::string& address : addresses) list += address + "\r\n";
  struct row {
    sink out, err;
    int exit_code;
  };
  const row rows[] = {{sink::file, sink::file, 0},
                      {sink::file, sink::terminal, 0},
                      {sink::full_device, sink::file, 2},
                      {sink::broken_pipe, sink::file, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(r.out)) + " " +
                 std::to_string(static_cast<int>(r.err)));
    const outcome result = run_tool({{"a.txt"}, folder.path(), r.out, r.err});
    EXPECT_EQ(result.exit_code, r.exit_code);
    if (r.out == sink::file) {
      EXPECT_TRUE(result.out == list);
    }
    if (r.err == sink::file) {
      // Standard error, no terminal, receives only the problem lines.
      EXPECT_EQ(result.err, r.out == sink::full_device
                                ? "error: could not write the list to standard output: "
                                  "No space left on device\n"
                                : "");
    }
  }
}

// Copies the binary where the user nobody may run it; returns its path.
std::string runnable_by_anyone(const temp_folder& folder) {
  fs::permissions(folder.path(), fs::perms::all);
  const fs::path binary = folder.path() / "addrsieve";
  fs::copy_file(ADDRSIEVE_BINARY, binary);
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
  return binary.string();
}

// A run of that copy in the folder, as the user nobody when the tests run
// as root (for whom every folder can be listed).
outcome run_as_nobody(const std::vector<std::string>& arguments, const temp_folder& folder,
                      const std::string& binary) {
  invocation how{arguments, folder.path()};
  how.binary = binary;
  how.as_nobody = geteuid() == 0;
  return run_tool(how);
}

TEST(end_to_end, unreadable_file_is_named_and_the_rest_is_harvested) {
  temp_folder folder;
  const std::string binary = runnable_by_anyone(folder);
  const auto secret = folder.write("a-secret.txt", "hidden@example.com");
  fs::permissions(secret, fs::perms::none);
  fs::permissions(folder.write("b-open.txt", "seen@example.com"), fs::perms::all);
  const bool root = geteuid() == 0;
  invocation how{{"a-secret.txt", "b-open.txt"}, folder.path()};
  how.binary = binary;
  how.as_nobody = root;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.terminal, shown_after_banner({
                                 "Scanning a-secret.txt (0 bytes)",
                                 "warning: could not read a-secret.txt: Permission denied",
                                 "Scanning b-open.txt (16 bytes)",
                                 "  seen@example.com",
                                 "",
                                 "Outputting list of emails to STDIO now:",
                             }));
}

TEST(end_to_end, control_bytes_in_names_are_shown_inert) {
  temp_folder folder;
  folder.write("evil\x1b[2Jname\x7f.txt", "e@example.com");
  const outcome result = run_tool({{"evil*"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.terminal.find("Scanning evil?[2Jname?.txt (13 bytes)\r\n"), std::string::npos)
      << result.terminal;
  EXPECT_EQ(result.terminal.find('\x1b'), std::string::npos);
}

TEST(end_to_end, fifos_and_folders_are_passed_over_without_waiting) {
  temp_folder folder;
  ASSERT_EQ(mkfifo((folder.prefix() + "pipe.txt").c_str(), 0600), 0);
  fs::create_directory(folder.path() / "folder.txt");
  folder.write("plain.txt", "p@example.com");
  const outcome result = run_tool({{"*"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "p@example.com\r\n");
}

TEST(end_to_end, list_grows_past_1024_and_folds_case_across_files) {
  temp_folder folder;
  std::string first, second;
  std::vector<std::string> expected;
  for (int i = 1; i <= 1025; ++i) {
    const std::string address = "u" + std::to_string(i) + "@example.com";
    expected.push_back(address);
    first += "U" + std::to_string(i) + "@Example.COM\r\n";
  }
  second = "u1024@example.com, u1025@EXAMPLE.com and new@example.com\n";
  expected.push_back("new@example.com");
  folder.write("1.txt", first);
  folder.write("2.txt", second);
  const outcome result = run_tool({{"1.txt", "2.txt"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  std::sort(expected.begin(), expected.end());
  std::string list;
  for (const auto& address : expected) list += address + "\r\n";
  EXPECT_EQ(result.out, list);
  // Each address is shown once, when first found: the second file adds one.
  const auto second_part = result.terminal.substr(result.terminal.find("Scanning 2.txt"));
  EXPECT_EQ(second_part, shown({"Scanning 2.txt (57 bytes)", "  new@example.com", "",
                                "Outputting list of emails to STDIO now:"}));
  EXPECT_NE(result.terminal.find("\r\n  u1024@example.com\r\n  u1025@example.com\r\n"),
            std::string::npos);
}

TEST(end_to_end, files_out_of_memory_are_read_from_the_disk) {
  // A first run over mail on disk: the files are read around memory, the
  // next one started while one is scanned. Addresses straddle the blocks
  // and end the first file without a line end.
  temp_folder folder;
  constexpr std::size_t block = std::size_t{1} << 20;
  std::string big(2 * block + 777, ' ');
  const std::string across = "first@example.com";
  const std::string last = "tail@example.org";
  big.replace(block - 5, across.size(), across);
  big.replace(2 * block - 3, across.size(), "other@example.com");
  big.replace(big.size() - last.size(), last.size(), last);
  const std::map<std::string, std::pair<std::string, std::vector<std::string>>> files = {
      {"1.eml",
       {big,
        {"Scanning 1.eml (2,097,929 bytes)", "  first@example.com", "  other@example.com",
         "  tail@example.org"}}},
      {"2.eml", {"to: second@example.net\r\n", {"Scanning 2.eml (24 bytes)", "  second@example.net"}}},
      {"3.eml", {"third@example.com", {"Scanning 3.eml (17 bytes)", "  third@example.com"}}}};
  for (const auto& [name, file] : files) {
    folder.write(name, file.first);
    if (!addrsieve::testing_support::take_out_of_memory(folder.prefix() + name)) {
      GTEST_SKIP() << "this system cannot take a file out of memory, or tell whether it is";
    }
  }
  // The files come in the order the folder lists them.
  std::vector<std::string> display;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const auto& lines = files.at(entry.path().filename().string()).second;
    display.insert(display.end(), lines.begin(), lines.end());
  }
  display.insert(display.end(), {"", "Outputting list of emails to STDIO now:"});
  const outcome result = run_tool({{"*.eml"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.terminal, shown_after_banner(display));
  EXPECT_EQ(result.out,
            "first@example.com\r\nother@example.com\r\nsecond@example.net\r\n"
            "tail@example.org\r\nthird@example.com\r\n");
}

TEST(end_to_end, files_over_4_gib_are_read_whole) {
  // Just past 4 GiB: a size or a read cut to 32 bits would show 13 bytes.
  // The file is sparse on disk, and the tool reads it in blocks.
  const std::string tail = "x@example.com";  // after 4 GiB of NUL bytes
  const long long size = (4LL << 30) + static_cast<long long>(tail.size());
  temp_folder folder;
  const std::string path = folder.prefix() + "big.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<long long>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  invocation how{{"big.bin"}, folder.path()};
  how.time_limit_seconds = 600;  // loading gigabytes is slow on a small virtual machine
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.terminal.find("Scanning big.bin (4,294,967,309 bytes)\r\n"), std::string::npos);
  EXPECT_EQ(result.out, "x@example.com\r\n");
}

// The sanitizer build runs the same tests; the heaviest ones size down there
// or, where the sanitizer cannot work at all, skip.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

// Every file in the folder (hidden ones included) with its bytes.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents[entry.path().string()] = read_file(entry.path());
  }
  return contents;
}

TEST(end_to_end, closed_standard_descriptors_never_receive_an_input_file) {
  struct row {
    std::vector<int> closed;
    sink err;
    int exit_code;
    std::string out;       // standard output's file, when it is one
    std::string terminal;  // what follows the closing line on the terminal
  };
  const std::string list = "x@example.com\r\ny@example.com\r\n";
  const std::string bad_output =
      shown({"error: could not write the list to standard output: Bad file descriptor"});
  const row rows[] = {
      {{0}, sink::terminal, 0, list, ""},
      {{2}, sink::file, 0, list, ""},
      {{1}, sink::terminal, 2, "", bad_output},
      {{0, 1}, sink::terminal, 2, "", bad_output},
      {{1, 2}, sink::file, 2, "", ""},
      {{0, 1, 2}, sink::file, 2, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.closed));
    temp_folder folder;
    folder.write("a.txt", "x@example.com");
    folder.write("sub/b.txt", "y@example.com");
    const auto before = folder_contents(folder.path());
    invocation how{{"a.txt", "sub/*.txt"}, folder.path(), sink::file, r.err};
    how.closed = r.closed;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(folder_contents(folder.path()), before);  // nothing written into the folder
    if (r.err == sink::terminal) {
      const std::string closing = shown({"", "Outputting list of emails to STDIO now:"});
      const auto end = result.terminal.find(closing);
      ASSERT_NE(end, std::string::npos) << result.terminal;
      EXPECT_EQ(result.terminal.substr(end + closing.size()), r.terminal);
    } else {
      EXPECT_EQ(result.terminal, "");
    }
  }
}

TEST(end_to_end, odd_names_are_read_and_shown_inert) {
  struct row {
    std::string name;
    std::string shown_as;
  };
  const row rows[] = {
      {"new\nline.txt", "new?line.txt"},
      {"esc\x1b]0;title\x07.txt", "esc?]0;title?.txt"},
      {"csi\x9b" "31m.txt", "csi?31m.txt"},           // an 8-bit control byte
      {"c1\xc2\x9b" "31m.txt", "c1??31m.txt"},        // the same control, UTF-8 encoded
      {"bad\xff\xfe\xc3(.txt", "bad??" "?(.txt"},      // not UTF-8 at all
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},  // valid UTF-8 stays
      {std::string(251, 'n') + ".txt", std::string(251, 'n') + ".txt"},  // the longest name
  };
  temp_folder folder;
  std::vector<std::string> all_lines;
  std::string list;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string address = "odd" + std::to_string(i) + "@example.com";
    folder.write(rows[i].name, address);
    list += address + "\r\n";
  }
  // Each by its exact name, then all at once through a wildcard.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const outcome result = run_tool({{rows[i].name}, folder.path()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "odd" + std::to_string(i) + "@example.com\r\n");
    EXPECT_EQ(result.terminal,
              shown_after_banner({"Scanning " + rows[i].shown_as + " (16 bytes)",
                                  "  odd" + std::to_string(i) + "@example.com", "",
                                  "Outputting list of emails to STDIO now:"}));
  }
  const outcome result = run_tool({{"*.txt"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, list);
  for (const row& r : rows) {
    EXPECT_NE(result.terminal.find("Scanning " + r.shown_as + " (16 bytes)\r\n"), std::string::npos)
        << testing::PrintToString(r.name);
  }
  // Line ends are the only control bytes that reach the terminal.
  for (const char c : result.terminal) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 32 || c == '\r' || c == '\n') << static_cast<int>(byte);
  }
}

TEST(end_to_end, a_folder_of_100000_files) {
  // Under the sanitizers the tool runs several times slower: a fifth of the
  // files keeps the test well within its time there.
  const int count = sanitized_build ? 20000 : 100000;
  temp_folder folder;
  const std::string prefix = folder.prefix() + "many/";
  fs::create_directory(prefix);
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) {
    const std::string address = "u" + std::to_string(i) + "@example.com";
    const std::string path = prefix + "f" + std::to_string(i) + ".txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, address.data(), address.size()), static_cast<ssize_t>(address.size()));
    close(fd);
    addresses.push_back(address);
  }
  std::sort(addresses.begin(), addresses.end());
  std::string list;
  for (const auto& address : addresses) list += address + "\r\n";
  invocation how{{"many/*.txt"}, folder.path()};
  how.time_limit_seconds = 120;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out == list) << "the list differs";
  std::size_t scanned = 0;
  for (auto at = result.terminal.find("\r\nScanning f"); at != std::string::npos;
       at = result.terminal.find("\r\nScanning f", at + 1)) {
    ++scanned;
  }
  EXPECT_EQ(scanned, static_cast<std::size_t>(count));
}

TEST(end_to_end, patterns_of_5000_bytes) {
  temp_folder folder;
  folder.write("a.txt", "a@example.com");
  folder.write("sub/b.txt", "b@example.com");
  const std::string long_name(5000, 'x');
  std::string long_folder;
  while (long_folder.size() < 4990) long_folder += "./";
  struct row {
    std::string pattern;
    int exit_code;
    std::vector<std::string> after_banner;
  };
  const std::string closing = "Outputting list of emails to STDIO now:";
  const row rows[] = {
      // A name too long for the system: said so, not taken for "no file".
      {long_name, 2,
       {"Scanning " + long_name + " (0 bytes)",
        "warning: could not read " + long_name + ": File name too long", "", closing}},
      {long_folder + "sub/*.txt", 2,
       {"warning: could not read " + long_folder + "sub/: File name too long", "", closing}},
      {std::string(4995, '*') + ".txt", 0,
       {"Scanning a.txt (13 bytes)", "  a@example.com", "", closing}},
      // Thousands of stars that cannot match must not take forever.
      {[] {
         std::string stars;
         while (stars.size() < 5000) stars += "*a";
         return stars;
       }(),
       1, {"error: file not found or not specified"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern.substr(0, 20));
    invocation how{{r.pattern}, folder.path()};
    how.time_limit_seconds = 10;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.terminal, shown_after_banner(r.after_banner));
  }
}

TEST(end_to_end, folders_that_cannot_be_listed_or_searched_are_named) {
  temp_folder folder;
  const std::string binary = runnable_by_anyone(folder);
  fs::permissions(folder.write("open.txt", "open@example.com"), fs::perms::all);
  // noread: names inside can be opened, but the folder cannot be listed.
  // nosearch: nothing inside can be reached at all.
  for (const std::string name : {"noread", "nosearch"}) {
    fs::permissions(folder.write(name + "/in.txt", name + "@example.com"), fs::perms::all);
  }
  fs::permissions(folder.path() / "noread", fs::perms::owner_write | fs::perms::owner_exec |
                                                fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(folder.path() / "nosearch", fs::perms::none);
  struct row {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> after_banner;
  };
  const std::string closing = "Outputting list of emails to STDIO now:";
  const row rows[] = {
      {{"noread/*.txt", "open.txt"},
       2,
       {"warning: could not read noread/: Permission denied", "Scanning open.txt (16 bytes)",
        "  open@example.com", "", closing}},
      {{"noread/in.txt"}, 0, {"Scanning in.txt (18 bytes)", "  noread@example.com", "", closing}},
      {{"nosearch/in.txt", "open.txt"},
       2,
       {"Scanning in.txt (0 bytes)", "warning: could not read nosearch/in.txt: Permission denied",
        "Scanning open.txt (16 bytes)", "  open@example.com", "", closing}},
      {{"nosearch/"}, 2, {"warning: could not read nosearch/: Permission denied", "", closing}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_as_nobody(r.arguments, folder, binary);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.terminal, shown_after_banner(r.after_banner));
  }
}

TEST(end_to_end, folder_trees) {
  temp_folder folder;
  const std::string binary = runnable_by_anyone(folder);
  const auto readable = [&](const std::string& name, const std::string& text) {
    fs::permissions(folder.write(name, text), fs::perms::all);
  };
  readable("mail/top.eml", "From: top@example.com\r\n");
  readable("mail/box/cur/1.eml", "From: one@example.com\r\nbody: body@example.com\r\n");
  readable("mail/box/new/2.txt", "two@example.com");
  readable("mail/.hidden/3.eml", "hidden@example.com");
  readable("mail/locked/4.eml", "locked@example.com");
  for (const char* inner : {"mail", "mail/box", "mail/box/cur", "mail/box/new", "mail/.hidden"}) {
    fs::permissions(folder.path() / inner, fs::perms::all);
  }
  fs::create_directory_symlink("..", folder.path() / "mail/box/up");  // a loop, not followed
  fs::permissions(folder.path() / "mail/locked", fs::perms::owner_all);  // nobody cannot list it
  const std::string closing = "Outputting list of emails to STDIO now:";
  const std::string locked = "warning: could not read mail/locked/: Permission denied";
  struct row {
    std::vector<std::string> arguments;
    std::vector<std::string> lines;  // the display after the banner, in any order of folders
    std::string list;
  };
  const row rows[] = {
      {{"mail/**/*.eml"},
       {"Scanning top.eml (23 bytes)", "  top@example.com", "Scanning box/cur/1.eml (47 bytes)",
        "  one@example.com", "  body@example.com", locked},
       "body@example.com\r\none@example.com\r\ntop@example.com\r\n"},
      {{"/headers", "mail/**"},
       {"Scanning top.eml (23 bytes)", "  top@example.com", "Scanning box/cur/1.eml (47 bytes)",
        "  one@example.com", "Scanning box/new/2.txt (15 bytes)", locked},
       "one@example.com\r\ntop@example.com\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const outcome result = run_as_nobody(r.arguments, folder, binary);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, r.list);
    // Each line once; a folder's files before its sub-folders'.
    std::string expected_start = shown(banner);
    ASSERT_EQ(result.terminal.rfind(expected_start, 0), 0u);
    for (const std::string& line : r.lines) {
      EXPECT_NE(result.terminal.find(line + "\r\n"), std::string::npos) << line;
    }
    EXPECT_LT(result.terminal.find("top.eml"), result.terminal.find("box/"));
    EXPECT_EQ(result.terminal.find("hidden"), std::string::npos);
    EXPECT_EQ(result.terminal.find("up/"), std::string::npos);
    const std::string end = shown({"", closing});
    EXPECT_EQ(result.terminal.substr(result.terminal.size() - end.size()), end);
  }
}

TEST(end_to_end, standard_input) {
  // Through a pipe and from a redirection, standard input gives what the
  // same bytes give in a file, a run of address bytes longer than a block
  // included, with or without /headers.
  temp_folder folder;
  std::string bytes = message;
  bytes += list_mail;
  bytes += std::string(3u << 20, 'L') + "@example.com\r\n";
  folder.write("same.txt", bytes);
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, {"/headers"}, {"/strict"}}) {
    SCOPED_TRACE(testing::PrintToString(switches));
    std::vector<std::string> file_arguments = switches, input_arguments = switches;
    file_arguments.push_back("same.txt");
    input_arguments.push_back("-");
    const outcome from_file = run_tool({file_arguments, folder.path(), sink::file, sink::file});
    ASSERT_EQ(from_file.exit_code, 0);
    for (const bool redirected : {false, true}) {
      invocation how{input_arguments, folder.path()};
      how.input = bytes;
      how.input_from_file = redirected;
      const outcome result = run_tool(how);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_TRUE(result.out == from_file.out);
      EXPECT_EQ(result.terminal.rfind(shown_after_banner({"Scanning standard input"}), 0), 0u);
    }
  }
  // A terminal is not waited on.
  invocation how{{"-"}, folder.path()};
  how.input_terminal = true;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.terminal, shown_after_banner({"Scanning standard input",
                                                 "warning: could not read standard input: "
                                                 "it is a terminal",
                                                 "", "Outputting list of emails to STDIO now:"}));
}

TEST(end_to_end, a_closed_standard_input_is_said_to_be_closed) {
  // Started without descriptor 0 (addrsieve - <&-), the tool has put
  // /dev/null there, but does not read it as an empty input.
  temp_folder folder;
  folder.write("a.txt", "a@example.com");
  const std::string warning = "warning: could not read standard input: it is closed";
  const std::string closing = "Outputting list of emails to STDIO now:";
  struct row {
    std::vector<std::string> arguments;
    sink err;
    std::string list;
    std::string terminal;
    std::string err_text;
  };
  const row rows[] = {
      {{"-"},
       sink::terminal,
       "",
       shown_after_banner({"Scanning standard input", warning, "", closing}),
       ""},
      {{"-", "a.txt"},
       sink::terminal,
       "a@example.com\r\n",
       shown_after_banner({"Scanning standard input", warning, "Scanning a.txt (13 bytes)",
                           "  a@example.com", "", closing}),
       ""},
      // Nobody watches: the warning goes to standard error.
      {{"-"}, sink::file, "", "", warning + "\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    invocation how{r.arguments, folder.path(), sink::file, r.err};
    how.closed = {0};
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, r.list);
    EXPECT_EQ(result.terminal, r.terminal);
    EXPECT_EQ(result.err, r.err_text);
  }
}

TEST(end_to_end, a_tree_deeper_than_the_descriptors_held_is_walked_whole) {
  // 150 levels, an address in each: past the 64 levels whose descriptors
  // the walk holds, and far past the 2 it holds under a limit of 16
  // descriptors; all of them are read either way.
  temp_folder folder;
  std::string below;
  std::vector<std::string> addresses;
  std::vector<std::string> lines;
  for (int level = 1; level <= 150; ++level) {
    below += "d/";
    addresses.push_back("u" + std::to_string(level) + "@example.com");
    folder.write("tree/" + below + "f.txt", addresses.back());
    lines.push_back("Scanning " + below + "f.txt (" + std::to_string(addresses.back().size()) +
                    " bytes)");
    lines.push_back("  " + addresses.back());
  }
  lines.insert(lines.end(), {"", "Outputting list of emails to STDIO now:"});
  std::sort(addresses.begin(), addresses.end());
  std::string list;
  for (const std::string& address : addresses) list += address + "\r\n";
  for (const rlim_t open_files : {rlim_t{0}, rlim_t{16}}) {
    SCOPED_TRACE(open_files);
    invocation how{{"tree/**"}, folder.path()};
    how.open_files = open_files;
    const outcome result = run_tool(how);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, list);
    EXPECT_TRUE(result.terminal == shown_after_banner(lines)) << result.terminal;
  }
}

TEST(end_to_end, decode_reads_gzip_and_utf16_as_their_text) {
  temp_folder folder;
  const std::string text = std::string(message) + list_mail;
  const std::string half = text.substr(0, text.size() / 2);
  const std::string member = gzip_member(text);
  folder.write("plain.txt", text);
  folder.write("whole.gz", member);
  folder.write("members.gz", gzip_member(half) + gzip_member(text.substr(half.size())));
  folder.write("le.txt", utf16_text(text, false));
  folder.write("be.txt", utf16_text(text, true));
  const outcome plain = run_tool({{"plain.txt"}, folder.path(), sink::file, sink::file});
  ASSERT_EQ(plain.exit_code, 0);
  for (const std::string name : {"plain.txt", "whole.gz", "members.gz", "le.txt", "be.txt"}) {
    for (const std::string rule : {"/headers", "/strict"}) {
      SCOPED_TRACE(name + " " + rule);
      const outcome expected = run_tool({{rule, "plain.txt"}, folder.path(), sink::file, sink::file});
      const outcome result = run_tool({{"/decode", rule, name}, folder.path()});
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, expected.out);
    }
    const outcome result = run_tool({{name, "/decode"}, folder.path()});
    EXPECT_EQ(result.out, plain.out);
    // The progress line shows the size on disk.
    std::string size = std::to_string(fs::file_size(folder.path() / name));
    if (size.size() > 3) size.insert(size.size() - 3, ",");
    EXPECT_NE(result.terminal.find("Scanning " + name + " (" + size + " bytes)\r\n"),
              std::string::npos);
  }
  // Without the switch a gzip file is the bytes it holds, as always.
  EXPECT_EQ(run_tool({{"whole.gz"}, folder.path()}).out, "");

  // Standard input too.
  invocation piped{{"/decode", "-"}, folder.path()};
  piped.input = member;
  EXPECT_EQ(run_tool(piped).out, plain.out);

  // Damage: what was found before it stays, then the warning, exit code 2.
  const std::string long_text = "early@example.com " + std::string(3u << 20, 'x') + " late@example.com";
  const std::string long_member = gzip_member(long_text);
  folder.write("cut.gz", long_member.substr(0, long_member.size() - 100));
  const outcome cut = run_tool({{"/decode", "cut.gz"}, folder.path()});
  EXPECT_EQ(cut.exit_code, 2);
  EXPECT_EQ(cut.out, "early@example.com\r\n");
  EXPECT_NE(cut.terminal.find("warning: could not read cut.gz: the compressed data ends early\r\n"),
            std::string::npos);

  // A gzip file whose text is UTF-16 (a compressed export) is read as its
  // text, like a UTF-16 file.
  folder.write("utf16.gz", gzip_member(utf16_text(text, true)));
  EXPECT_EQ(run_tool({{"/decode", "utf16.gz"}, folder.path()}).out, plain.out);
}

TEST(end_to_end, decode_keeps_every_address_closed_before_damage) {
  // An address closed by a delimiter, or by the end of its member's data,
  // is listed however the file goes on; one still open where the data
  // stops inside a member may be cut, and is not. From a file and from
  // standard input alike, with the warning and exit code 2.
  temp_folder folder;
  const std::string member = gzip_member("x first@a.com mid@b.org last@c.net");
  std::string more = " second@d.org ";
  for (unsigned seed = 1; more.size() < 4000;) {
    seed = seed * 1103515245u + 12345u;
    more += static_cast<char>('a' + (seed >> 16) % 26);
  }
  const std::string second = gzip_member(more + " open@e.org");
  const std::string all = "first@a.com\r\nlast@c.net\r\nmid@b.org\r\n";
  const struct {
    std::string name, bytes, out, reason;
  } rows[] = {
      {"other bytes after it", member + "JUNK", all,
       "the compressed data is damaged (incorrect header check)"},
      {"its trailer cut", member.substr(0, member.size() - 3), all,
       "the compressed data ends early"},
      {"padding, then other bytes", member + std::string(16, '\0') + "x", all,
       "the compressed data is followed by other bytes"},
      {"a second member cut in its data", member + second.substr(0, second.size() - 20),
       all + "second@d.org\r\n", "the compressed data ends early"},
      {"a second member's trailer cut", member + second.substr(0, second.size() - 2),
       "first@a.com\r\nlast@c.net\r\nmid@b.org\r\nopen@e.org\r\nsecond@d.org\r\n",
       "the compressed data ends early"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    folder.write("t.gz", row.bytes);
    const outcome from_file = run_tool({{"/decode", "t.gz"}, folder.path()});
    EXPECT_EQ(from_file.exit_code, 2);
    EXPECT_EQ(from_file.out, row.out);
    EXPECT_NE(from_file.terminal.find("warning: could not read t.gz: " + row.reason + "\r\n"),
              std::string::npos)
        << from_file.terminal;
    invocation piped{{"/decode", "-"}, folder.path()};
    piped.input = row.bytes;
    const outcome from_input = run_tool(piped);
    EXPECT_EQ(from_input.exit_code, 2);
    EXPECT_EQ(from_input.out, row.out);
    EXPECT_NE(from_input.terminal.find("warning: could not read standard input: " + row.reason),
              std::string::npos);
  }
}

TEST(end_to_end, decode_opens_zip_members_and_markup_at_any_depth_and_names_them) {
  // A document: markup split over runs and written with references, a
  // stored text, a gzip member, a zip inside, an encrypted member, a folder.
  temp_folder folder;
  const std::string document =
      "<?xml version=\"1.0\"?><w:document><w:p><w:r><w:t>bob@</w:t></w:r><w:r><w:rPr><w:b/>"
      "</w:rPr><w:t>x.org</w:t></w:r></w:p><w:p><w:t>nas&#64;debian&#46;org</w:t></w:p>"
      "<a href=\"mailto:pat%40example.net\">mail</a></w:document>";
  const std::string inner = zip_file({{.name = "deep.txt", .text = "deep@inner.example.com",
                                       .deflated = true}});
  const std::string book = zip_file({
      {.name = "dir/"},
      {.name = "word/document.xml", .text = document, .deflated = true},
      {.name = "plain.txt", .text = "ann@example.com"},
      {.name = "notes.gz", .text = gzip_member("gz@example.org"), .deflated = true},
      {.name = "inner.zip", .text = inner},
      {.name = "secret.txt", .text = "hidden@example.com", .deflated = true, .encrypted = true},
  });
  folder.write("book.docx", book);
  folder.write("book.zip.gz", gzip_member(book));
  const std::string list =
      "ann@example.com\r\nbob@x.org\r\ndeep@inner.example.com\r\ngz@example.org\r\n"
      "nas@debian.org\r\npat@example.net\r\n";
  const std::string warning =
      "warning: could not read NAME > secret.txt: the member is encrypted\r\n";
  const auto warned = [&warning](const std::string& terminal, const std::string& name) {
    std::string line = warning;
    line.replace(line.find("NAME"), 4, name);
    return terminal.find(line) != std::string::npos;
  };

  // From a file (read by its central directory), through a pipe and inside
  // a gzip file (read in order by its local headers): the same list.
  const outcome from_file = run_tool({{"/decode", "book.docx"}, folder.path()});
  EXPECT_EQ(from_file.exit_code, 2);
  EXPECT_EQ(from_file.out, list);
  EXPECT_TRUE(warned(from_file.terminal, "book.docx")) << from_file.terminal;
  std::string size = std::to_string(book.size());
  if (size.size() > 3) size.insert(size.size() - 3, ",");
  std::string document_size = std::to_string(document.size());
  for (const std::string& line : std::vector<std::string>{
           "Scanning book.docx (" + size + " bytes)\r\n",
        "Scanning book.docx > word/document.xml (" + document_size + " bytes)\r\n",
        std::string("Scanning book.docx > plain.txt (15 bytes)\r\n"),
        "Scanning book.docx > inner.zip (" + std::to_string(inner.size()) + " bytes)\r\n",
        "Scanning book.docx > inner.zip > deep.txt (22 bytes)\r\n"}) {
    EXPECT_NE(from_file.terminal.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(from_file.terminal.find("dir/"), std::string::npos);

  invocation piped{{"/decode", "-"}, folder.path()};
  piped.input = book;
  const outcome from_pipe = run_tool(piped);
  EXPECT_EQ(from_pipe.exit_code, 2);
  EXPECT_EQ(from_pipe.out, list);
  EXPECT_TRUE(warned(from_pipe.terminal, "standard input"));

  const outcome gzipped = run_tool({{"/decode", "book.zip.gz"}, folder.path()});
  EXPECT_EQ(gzipped.out, list);
  EXPECT_TRUE(warned(gzipped.terminal, "book.zip.gz"));

  // Without the switch, the bytes as they are: the stored text runs on
  // from its member's name in the local header and into the next one's.
  EXPECT_EQ(run_tool({{"book.docx"}, folder.path()}).out, "plain.txtann@example.compk\r\n");
}

TEST(end_to_end, decode_opens_four_layers_and_reads_deeper_ones_as_bytes) {
  // Zips inside zips, each holding its level's address, deflated so that
  // only opening a level shows it.
  temp_folder folder;
  std::string zip = zip_file({{.name = "level6.txt", .text = "level6@example.org",
                               .deflated = true}});
  for (int level = 5; level >= 1; --level) {
    const std::string n = std::to_string(level);
    zip = zip_file({{.name = "level" + n + ".txt", .text = "level" + n + "@example.org",
                     .deflated = true},
                    {.name = "next" + n + ".zip", .text = zip, .deflated = true}});
  }
  folder.write("nested.zip", zip);
  const outcome result = run_tool({{"/decode", "nested.zip"}, folder.path()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out,
            "level1@example.org\r\nlevel2@example.org\r\nlevel3@example.org\r\n"
            "level4@example.org\r\n");
  EXPECT_NE(result.terminal.find("warning: could not read nested.zip > next1.zip > next2.zip > "
                                 "next3.zip > next4.zip: it lies more than 4 layers deep; its "
                                 "bytes are read as they are\r\n"),
            std::string::npos)
      << result.terminal;
}

TEST(end_to_end, decode_reads_markup_as_its_bytes_and_as_its_text) {
  // Markup is read both ways: an address the text view joins with what
  // follows an inline tag is still listed as its bytes show it.
  temp_folder folder;
  const std::string page =
      "<!DOCTYPE html>\n<html><body><p>Write to nas&#64;debian&#46;org or "
      "nas2<span>&#64;</span>debian.org</p>\n<p>old@example.com<b>x</b></p>"
      "<td>cell@example.com</td><td>next</td></body></html>\n";
  folder.write("page.html", page);
  const outcome result = run_tool({{"/decode", "page.html"}, folder.path()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "cell@example.com\r\nnas2@debian.org\r\nnas@debian.org\r\nold@example.com\r\n"
            "old@example.comx\r\n");
  // Without "/decode", the bytes only.
  EXPECT_EQ(run_tool({{"page.html"}, folder.path()}).out,
            "cell@example.com\r\nold@example.com\r\n");
  // Through a pipe, the same.
  invocation piped{{"/decode", "-"}, folder.path()};
  piped.input = page;
  EXPECT_EQ(run_tool(piped).out, result.out);
}

// Base64 in lines of 76 characters, as mail carries attachments.
std::string base64_lines(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t in_line = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto at = [&bytes](std::size_t j) {
      return j < bytes.size() ? static_cast<unsigned char>(bytes[j]) : 0u;
    };
    const unsigned group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (std::size_t k = 0; k < 4; ++k) {
      out += i + k <= bytes.size() ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    if ((in_line += 4) == 76) {
      out += "\r\n";
      in_line = 0;
    }
  }
  return out + "\r\n";
}

TEST(end_to_end, decode_reads_pdf_text_and_mail_attachments) {
  temp_folder folder;
  // A PDF whose address shows only in its compressed page, in pieces the
  // font's kerning sets apart, and a link in an object of its own.
  const std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< /Length 2 0 R /Filter /FlateDecode >>\nstream\n" +
      deflated("BT /F1 12 Tf 72 720 Td [(jane)-20(@exam)-30(ple.org)] TJ ET\n", MAX_WBITS) +
      "\nendstream\nendobj\n2 0 obj\n60\nendobj\n3 0 obj\n<< /S /URI /URI "
      "(mailto:link@example.net) >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  const std::string epub = zip_file(
      {{.name = "mimetype", .text = "application/epub+zip"},
       {.name = "OEBPS/ch.xhtml", .text = "<?xml version=\"1.0\"?><p>epub&#64;example.net</p>",
        .deflated = true}});
  const std::string mail =
      "From: Ann <ann@example.com>\r\nTo: team@example.com\r\nSubject: files\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Write to jane.doe=\r\n@example.org or mary=40example.net.\r\n"
      "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      base64_lines(pdf) +
      "--b1\r\nContent-Type: application/epub+zip\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"book.epub\"\r\n\r\n" +
      base64_lines(epub) + "--b1--\r\n";
  folder.write("report.pdf", pdf);
  folder.write("mail.eml", mail);

  const outcome from_pdf = run_tool({{"/decode", "report.pdf"}, folder.path()});
  EXPECT_EQ(from_pdf.exit_code, 0);
  EXPECT_EQ(from_pdf.out, "jane@example.org\r\nlink@example.net\r\n");
  EXPECT_EQ(run_tool({{"report.pdf"}, folder.path()}).out, "link@example.net\r\n");

  const std::string all =
      "ann@example.com\r\nepub@example.net\r\njane.doe@example.org\r\njane@example.org\r\n"
      "link@example.net\r\nmary@example.net\r\nteam@example.com\r\n";
  const outcome from_mail = run_tool({{"/decode", "/strict", "mail.eml"}, folder.path()});
  EXPECT_EQ(from_mail.exit_code, 0);
  EXPECT_EQ(from_mail.out, all);
  for (const std::string line :
       {"Scanning mail.eml > 2 report.pdf\r\n", "Scanning mail.eml > 3 book.epub\r\n",
        "Scanning mail.eml > 3 book.epub > OEBPS/ch.xhtml (48 bytes)\r\n"}) {
    EXPECT_NE(from_mail.terminal.find(line), std::string::npos) << line << from_mail.terminal;
  }
  // Through a pipe and inside a gzip file, the same.
  invocation piped{{"/decode", "/strict", "-"}, folder.path()};
  piped.input = mail;
  EXPECT_EQ(run_tool(piped).out, all);
  folder.write("mail.eml.gz", gzip_member(mail));
  EXPECT_EQ(run_tool({{"/decode", "/strict", "mail.eml.gz"}, folder.path()}).out, all);
  // Without the switch: the headers' addresses only.
  EXPECT_EQ(run_tool({{"/strict", "mail.eml"}, folder.path()}).out,
            "ann@example.com\r\nteam@example.com\r\n");
}

TEST(end_to_end, lists_merge_into_the_list_of_all_their_sources) {
  // The tool's lists are input like any file: harvesting the lists of two
  // shares gives the list of one run over both shares, with either rule.
  temp_folder folder;
  folder.write("one/a.eml", message);
  folder.write("one/b.mbox", list_mail);
  folder.write("two/c.txt", "Bob@Example.NET, new-one@example.org. x@y.z@w.com ..@@..");
  folder.write("two/d.mbox", list_mail);
  for (const std::vector<std::string>& rule : {std::vector<std::string>{}, {"/strict"}}) {
    SCOPED_TRACE(testing::PrintToString(rule));
    const auto harvest = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.end(), rule.begin(), rule.end());
      return run_tool({arguments, folder.path(), sink::file, sink::file});
    };
    const outcome whole = harvest({"one/", "two/"});
    ASSERT_EQ(whole.exit_code, 0);
    folder.write("lists/one.txt", harvest({"one/"}).out);
    folder.write("lists/two.txt", harvest({"two/"}).out);
    const outcome merged = harvest({"lists/"});
    EXPECT_EQ(merged.exit_code, 0);
    EXPECT_EQ(merged.out, whole.out);
    EXPECT_GT(whole.out.size(), 100u);
  }
}

TEST(end_to_end, running_out_of_memory_keeps_the_addresses_found_so_far) {
  if (sanitized_build) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  constexpr int count = 2000000;
  temp_folder folder;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * 20);
  for (int i = 0; i < count; ++i) bytes += "a" + std::to_string(i) + "@example.com\n";
  folder.write("many.txt", bytes);
  bytes.clear();
  bytes.shrink_to_fit();

  const std::string oom_line = "error: out of memory; the list holds the addresses found so far";
  const std::string read_failed = "warning: could not read many.txt: not enough memory to read the file";
  // The limits: in steps of half a MiB from where the tool can barely start
  // through the range where its first buffers fail or the list soon fills
  // what is left (little memory remains then for anything after the
  // message); then room for a good part of the list.
  std::vector<rlim_t> limits;
  for (rlim_t step = 0; step <= 20; ++step) limits.push_back((rlim_t{6} << 20) + step * (rlim_t{512} << 10));
  limits.push_back(rlim_t{30} << 20);
  limits.push_back(rlim_t{100} << 20);
  for (const rlim_t limit : limits) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    invocation how{{"many.txt"}, folder.path()};
    how.address_space = limit;
    how.time_limit_seconds = 120;
    const outcome result = run_tool(how);
    if (result.exit_code == 127 && result.terminal.empty()) continue;  // too small to start at all
    // So small that the loader cannot map the program's libraries (127), or
    // the C++ runtime cannot even make the exception that tells of it
    // (abort), before the tool has shown anything: where that happens moves
    // with the size of the program.
    const bool no_start = result.exit_code == 127 || result.exit_code == 128 + SIGABRT;
    if (no_start && result.terminal.find(banner[0]) == std::string::npos &&
        limit < (rlim_t{7} << 20)) {
      continue;
    }
    EXPECT_EQ(result.exit_code, 2);

    // The addresses shown while scanning are the file's first ones, in
    // order, none skipped; the list holds exactly these, sorted.
    std::vector<std::string> shown_addresses;
    for (std::size_t at = result.terminal.find("\r\n  "); at != std::string::npos;
         at = result.terminal.find("\r\n  ", at + 1)) {
      const auto end = result.terminal.find("\r\n", at + 4);
      shown_addresses.push_back(result.terminal.substr(at + 4, end - at - 4));
    }
    EXPECT_LT(shown_addresses.size(), static_cast<std::size_t>(count));
    // The file is named first, unless memory ran out before even that, as
    // the run set itself up (then nothing was found, and only the message
    // and the report follow the banner).
    const std::string progress = "Scanning many.txt (40,888,890 bytes)";
    const bool named = result.terminal.find(shown({progress})) != std::string::npos;
    std::vector<std::string> expected;
    if (named) expected.push_back(progress);
    for (std::size_t i = 0; i < shown_addresses.size(); ++i) {
      if (shown_addresses[i] != "a" + std::to_string(i) + "@example.com") {
        ADD_FAILURE() << "address " << i << " shown as " << shown_addresses[i];
        break;
      }
      expected.push_back("  " + shown_addresses[i]);
    }
    std::sort(shown_addresses.begin(), shown_addresses.end());
    std::string list;
    for (const auto& address : shown_addresses) list += address + "\r\n";
    EXPECT_TRUE(result.out == list) << "the list differs from the addresses shown";

    // After the addresses: the out-of-memory message, once, or the file
    // reported as not read (its first buffers could not be had), or both;
    // then the report.
    const bool ran_out = result.terminal.find(shown({oom_line})) != std::string::npos;
    const bool unread = result.terminal.find(shown({read_failed})) != std::string::npos;
    EXPECT_TRUE(ran_out || unread);
    EXPECT_TRUE(named || ran_out);
    if (ran_out) expected.push_back(oom_line);
    if (unread) expected.push_back(read_failed);
    expected.push_back("");
    expected.push_back("Outputting list of emails to STDIO now:");
    EXPECT_EQ(result.terminal, shown_after_banner(expected));
  }
}

TEST(end_to_end, an_address_too_large_for_memory_is_passed_over_alone) {
  // One address of 200 MiB under a limit of 160 MiB: it cannot be stored,
  // so it gets its warning, and the rest of its file and the next file are
  // read and listed as ever (exit code 2).
  if (sanitized_build) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  temp_folder folder;
  const std::size_t length = std::size_t{200} << 20;
  {
    std::string bytes = "x first@a.example.com ";
    bytes.append(length - 12, 'L');
    bytes += "@example.com after@b.example.org\n";
    folder.write("a.txt", bytes);
  }
  folder.write("b.txt", "next@c.example.net\n");
  invocation how{{"a.txt", "b.txt"}, folder.path()};
  how.address_space = rlim_t{160} << 20;
  how.time_limit_seconds = 120;
  const outcome result = run_tool(how);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "after@b.example.org\r\nfirst@a.example.com\r\nnext@c.example.net\r\n");
  EXPECT_EQ(result.terminal,
            shown_after_banner({"Scanning a.txt (209,715,243 bytes)", "  first@a.example.com",
                                "warning: a.txt: not enough memory for an address of "
                                "209,715,200 bytes",
                                "  after@b.example.org", "Scanning b.txt (19 bytes)",
                                "  next@c.example.net", "", "Outputting list of emails to STDIO now:"}));
}

}  // namespace
