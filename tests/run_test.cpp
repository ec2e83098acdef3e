// The run driver against in-memory fakes of the platform services.

#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/text_ops.h"
#include "platform/console.h"
#include "platform/files.h"

namespace addrsieve {
namespace {

using lines = std::vector<std::string>;

struct fake_file {
  std::string bytes;
  std::string open_error;   // non-empty: the open fails with this reason
  std::string read_error;   // non-empty: a read that reaches fail_at fails with this reason
  std::uint64_t fail_at = 0;  // bytes delivered before the failing read gives up
  std::uint64_t delivered = static_cast<std::uint64_t>(-1);  // bytes readable at most (it shrank)
  std::string changed;  // non-empty: what reads at an offset find (it was rewritten)
  bool reason_takes_memory = false;  // the failing read throws bad_alloc, its bytes delivered
};

class fake_files final : public input_files {
 public:
  std::map<std::string, lines> searches;  // pattern -> names, in listing order
  std::map<std::string, fake_file> files;  // path -> file
  std::map<std::string, std::string> unlistable;  // pattern -> why its search broke off
  std::map<std::string, std::string> missing;     // exact name -> why nothing is there
  std::set<std::string> folders;                  // exact names that are folders
  std::set<std::string> existing;                 // names there besides the files
  char separator = '/';
  std::string list_target;                        // the path standard output writes to
  fake_file standard_input;                       // read as "-"
  bool input_is_terminal = false;
  std::string exhausting;                  // a pattern whose search runs out of memory
  lines opened;                            // every path opened, in order
  bool open = false;

  std::string first_match(std::string_view pattern) override {
    if (pattern == exhausting) throw std::bad_alloc();
    searched_ = pattern;
    names_given_ = 0;
    const auto found = searches.find(std::string(pattern));
    pending_ = found == searches.end() ? lines{} : found->second;
    const auto broken = unlistable.find(std::string(pattern));
    search_status_ = broken == unlistable.end() ? io_status::success() : io_status::failure(broken->second);
    const auto gone = missing.find(std::string(pattern));
    exact_name_status_ =
        gone == missing.end() ? io_status::success() : io_status::failure(gone->second);
    exact_name_is_folder_ = folders.count(std::string(pattern)) != 0;
    return next_match();
  }
  io_status search_status() override { return search_status_; }
  io_status exact_name_status() override { return exact_name_status_; }
  bool exact_name_is_folder() override { return exact_name_is_folder_; }
  char path_separator() const noexcept override { return separator; }
  bool names_existing(std::string_view path) override {
    looked_up.emplace_back(path);
    return existing.count(std::string(path)) != 0 || files.count(std::string(path)) != 0;
  }
  lines looked_up;  // every name names_existing was asked about
  std::set<std::string> too_long;  // patterns longer than the system can search
  bool pattern_too_long(std::string_view pattern) override {
    return too_long.count(std::string(pattern)) != 0;
  }
  // pattern -> folders that could not be listed, each with the match call
  // (counted from 1, first_match's own) that met it.
  std::map<std::string, std::vector<std::pair<std::size_t, std::string>>> unlisted;
  bool unlisted_folder(std::string& path, io_status& why) override {
    const auto found = unlisted.find(searched_);
    if (found == unlisted.end()) return false;
    for (auto& [after, folder] : found->second) {
      if (after > names_given_ || folder.empty()) continue;
      path = folder;
      why = io_status::failure("Permission denied");
      folder.clear();
      return true;
    }
    return false;
  }
  bool input_is_standard_output() override { return open && opened.back() == list_target; }
  std::string next_match() override {
    ++names_given_;
    if (pending_.empty()) return {};
    std::string name = pending_.front();
    pending_.erase(pending_.begin());
    return name;
  }
  io_status open_input(std::string_view path) override {
    EXPECT_FALSE(open) << "a file is still open";
    opened.emplace_back(path);
    const auto found = files.find(std::string(path));
    if (found == files.end()) return io_status::failure("No such file or directory");
    if (!found->second.open_error.empty()) return io_status::failure(found->second.open_error);
    current_ = &found->second;
    open = true;
    return io_status::success();
  }
  io_status open_standard_input() override {
    EXPECT_FALSE(open) << "a file is still open";
    opened.emplace_back("standard input");
    if (input_is_terminal) return io_status::failure("it is a terminal");
    current_ = &standard_input;
    open = true;
    return io_status::success();
  }
  io_status input_length(std::uint64_t& length) override {
    EXPECT_NE(current_, &standard_input) << "standard input has no length";
    length = current_->bytes.size();
    return io_status::success();
  }
  // Reads from the current position on, as a file does.
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
    EXPECT_TRUE(open);
    ++reads;
    reading_ = true;
    // Time for a read at an offset to come in meanwhile, which it must not.
    if (slow_reads) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    io_status status = copy_out(current_->bytes, position_, into, count, got);
    position_ += got;
    reading_ = false;
    // As when the explanation of a failure cannot be had for lack of memory.
    if (!status.ok && current_->reason_takes_memory) throw std::bad_alloc();
    return status;
  }
  // Reads at an offset; once read, the file may have changed.
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    EXPECT_TRUE(open);
    EXPECT_NE(current_, &standard_input) << "standard input cannot be read again";
    EXPECT_FALSE(reading_) << "a read at an offset while a read is under way";
    fetched += count;
    std::uint64_t arrived = 0;
    const io_status status = copy_out(
        current_->changed.empty() ? current_->bytes : current_->changed, offset, into, count,
        arrived);
    got = static_cast<std::size_t>(arrived);
    return status;
  }
  void close_input() override {
    open = false;
    current_ = nullptr;
    position_ = 0;
  }
  int reads = 0;  // read_input calls made
  std::uint64_t fetched = 0;  // bytes asked for by read_at
  bool slow_reads = false;    // each read_input takes a while

 private:
  // The bytes from offset on, as far as the file delivers them.
  io_status copy_out(const std::string& bytes, std::uint64_t offset, char* into,
                     std::uint64_t count, std::uint64_t& got) const {
    const std::uint64_t end = std::min(current_->delivered, std::uint64_t{bytes.size()});
    const bool fails = !current_->read_error.empty() && offset + count > current_->fail_at;
    const std::uint64_t stop = fails ? current_->fail_at : end;
    got = std::min(count, stop > offset ? stop - offset : 0);
    // offset and got are at most the size of bytes, so they fit a size_t.
    if (got > 0) {
      std::memcpy(into, bytes.data() + static_cast<std::size_t>(offset),
                  static_cast<std::size_t>(got));
    }
    return fails ? io_status::failure(current_->read_error) : io_status::success();
  }

  lines pending_;
  std::string searched_;
  std::size_t names_given_ = 0;  // match calls of the search so far
  io_status search_status_;
  io_status exact_name_status_;
  bool exact_name_is_folder_ = false;
  fake_file* current_ = nullptr;
  std::uint64_t position_ = 0;
  std::atomic<bool> reading_{false};
};

class fake_display final : public display {
 public:
  lines shown;
  lines problems;  // the lines shown as problem lines, again
  void display_line(std::string_view text) override { shown.emplace_back(text); }
  void problem_line(std::string_view text) override {
    shown.emplace_back(text);
    problems.emplace_back(text);
  }
};

class fake_output final : public standard_output {
 public:
  lines written;
  io_status result = io_status::success();
  int finished = 0;
  void stdout_line(std::string_view text) override { written.emplace_back(text); }
  io_status finish() override {
    ++finished;
    return result;
  }
};

const lines banner = {
    "addrsieve // by the addrsieve developers // addrsieve.example.org",
    "harvests all unique email addresses from a file or set of files",
    "-> usage: addrsieve files.ext (wildcards are ok) [/headers]",
    "-> output is to stdio",
    "-> /headers specifies that only from/to addresses should be used",
};

lines with_banner(const lines& rest) {
  lines all = banner;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

class run_driver : public ::testing::Test {
 protected:
  int run_with(const lines& arguments) { return run(arguments, {files, screen, out}); }

  fake_files files;
  fake_display screen;
  fake_output out;
};

TEST_F(run_driver, nothing_to_scan) {
  files.searches["*.txt"] = {};
  const std::string error = "error: file not found or not specified";
  const std::string pointer = "-> addrsieve --help lists every switch and pattern form";
  struct row {
    lines arguments;
    lines display;
  };
  const row rows[] = {
      // Started with no arguments at all: where to learn more, too.
      {{}, {pointer, error}},
      {{""}, {pointer, error}},  // a whole tail that is empty
      {{"/headers"}, {error}},
      {{"*.txt"}, {error}},
      {{"\" \""}, {error}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    screen.problems.clear();
    EXPECT_EQ(run_with(r.arguments), exit_nothing_to_scan);
    EXPECT_EQ(screen.shown, with_banner(r.display));
    EXPECT_EQ(screen.problems, (lines{error}));
    EXPECT_TRUE(out.written.empty());
    EXPECT_EQ(out.finished, 0);
  }
  // Where the platform has a help switch of its own, it is named first.
  screen.shown.clear();
  EXPECT_EQ(run({""}, {files, screen, out, system_memory(), "/?", command_form::whole_tail}),
            exit_nothing_to_scan);
  EXPECT_EQ(screen.shown,
            with_banner({"-> addrsieve /? or --help lists every switch and pattern form", error}));
}

TEST_F(run_driver, an_unknown_option_is_an_error_and_nothing_is_read) {
  files.searches["a.txt"] = {"a.txt"};
  files.files["a.txt"].bytes = "a@b.cd";
  files.standard_input.bytes = "s@b.cd";
  struct row {
    lines arguments;
    command_form form;
    std::string unknown;
  };
  const row rows[] = {
      {{"a.txt", "--bogus"}, command_form::arguments, "--bogus"},
      {{"-x", "-", "a.txt"}, command_form::arguments, "-x"},
      {{"/Strict a.txt"}, command_form::whole_tail, "/Strict"},
      {{"--bogus a.txt"}, command_form::whole_tail, "--bogus"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    screen.problems.clear();
    files.opened.clear();
    EXPECT_EQ(run(r.arguments, {files, screen, out, system_memory(), {}, r.form}),
              exit_nothing_to_scan);
    const std::string error = "error: unknown option " + r.unknown + " (see --help)";
    EXPECT_EQ(screen.shown, with_banner({error}));
    EXPECT_EQ(screen.problems, (lines{error}));
    EXPECT_TRUE(files.opened.empty());
    EXPECT_TRUE(out.written.empty());
    EXPECT_EQ(out.finished, 0);
  }
}

TEST_F(run_driver, a_pattern_that_cannot_be_searched_as_given_is_refused_and_nothing_is_read) {
  // Each pattern would find a file if it were searched.
  for (const char* pattern : {"?.eml", "/?", "a.txt", "long*", "-x"}) {
    files.searches[pattern] = {"b.eml"};
  }
  files.files["b.eml"].bytes = "b@b.cd";
  files.too_long = {"long*"};
  const std::string lost = "error: the pattern holds characters this system's code page lacks";
  const std::string too_long = "error: the pattern is too long";
  struct row {
    lines arguments;
    command_form form;
    bool lost_characters;  // the command line lost characters on its way in
    std::string error;
  };
  const row rows[] = {
      {{"?.eml"}, command_form::whole_tail, true, lost},
      {{"/headers ?.eml"}, command_form::whole_tail, true, lost},
      {{"/?"}, command_form::whole_tail, true, lost},  // no request for help
      {{"/Strict ?.eml"}, command_form::whole_tail, true, lost},  // before the unknown switch
      {{"long*"}, command_form::whole_tail, false, too_long},
      {{"a.txt", "long*"}, command_form::arguments, false, too_long},  // nor the other pattern
      {{"-x", "long*"}, command_form::arguments, false, too_long},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    screen.problems.clear();
    files.opened.clear();
    EXPECT_EQ(run(r.arguments,
                  {files, screen, out, system_memory(), "/?", r.form, r.lost_characters}),
              exit_nothing_to_scan);
    EXPECT_EQ(screen.shown, with_banner({r.error}));
    EXPECT_EQ(screen.problems, lines{r.error});
    EXPECT_TRUE(files.opened.empty());
    EXPECT_TRUE(out.written.empty());
    EXPECT_EQ(out.finished, 0);
  }
  // Without the loss, the same tail is read.
  EXPECT_EQ(run({"?.eml"}, {files, screen, out, system_memory(), "/?", command_form::whole_tail}),
            exit_ok);
  EXPECT_EQ(out.written, lines{"b@b.cd"});
}

TEST_F(run_driver, options_and_files_that_look_like_them) {
  // A file named like an option is read; after "--" every argument is a
  // pattern: "-" a file of that name, never standard input.
  files.searches["-x"] = {"-x"};
  files.files["-x"].bytes = "x@b.cd";
  files.searches["-"] = {"-"};
  files.files["-"].bytes = "dash@b.cd";
  files.searches["-y"] = {};
  files.missing["-y"] = "No such file or directory";
  files.searches["/strict"] = {};
  files.missing["/strict"] = "No such file or directory";
  files.standard_input.bytes = "input@b.cd";
  struct row {
    lines arguments;
    int exit_code;
    lines opened;
    lines written;
  };
  const row rows[] = {
      {{"-x"}, exit_ok, {"-x"}, {"x@b.cd"}},
      {{"--", "-", "-x"}, exit_ok, {"-", "-x"}, {"dash@b.cd", "x@b.cd"}},
      {{"-", "--", "-"}, exit_ok, {"standard input", "-"}, {"dash@b.cd", "input@b.cd"}},
      {{"-x", "--", "-y", "/strict"}, exit_incomplete, {"-x"}, {"x@b.cd"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    files.opened.clear();
    out.written.clear();
    EXPECT_EQ(run_with(r.arguments), r.exit_code);
    EXPECT_EQ(files.opened, r.opened);
    EXPECT_EQ(out.written, r.written);
  }
  // "/strict" after "--" was a pattern: the switch was off.
  EXPECT_EQ(screen.problems.back(), "warning: could not read /strict: No such file or directory");
}

TEST_F(run_driver, a_folder_named_without_its_separator_is_passed_over_with_a_word) {
  files.folders = {"mail", "sub/box"};
  files.searches["a.txt"] = {"a.txt"};
  files.files["a.txt"].bytes = "a@b.cd";
  files.missing["gone"] = "No such file or directory";
  const std::string mail = "Passing over mail: a folder (name mail/ or 'mail/**' to read its files)";
  const std::string box =
      "Passing over sub/box: a folder (name sub/box/ or 'sub/box/**' to read its files)";
  const std::string gone = "warning: could not read gone: No such file or directory";
  const std::string closing = "Outputting list of emails to STDIO now:";
  const std::string error = "error: file not found or not specified";
  struct row {
    lines arguments;
    int exit_code;
    lines display;
    lines problems;
  };
  const row rows[] = {
      // The lines keep their order, waiting until a file is found.
      {{"mail", "gone", "sub/box", "a.txt"},
       exit_incomplete,
       {mail, gone, box, "Scanning a.txt (6 bytes)", "  a@b.cd", "", closing},
       {gone}},
      {{"a.txt", "mail"}, exit_ok, {"Scanning a.txt (6 bytes)", "  a@b.cd", mail, "", closing}, {}},
      // Nothing read: the folders say why, on standard error too, before
      // the error line; a missing name is left to the error line.
      {{"mail", "gone", "sub/box"}, exit_nothing_to_scan, {mail, box, error}, {mail, box, error}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    screen.problems.clear();
    EXPECT_EQ(run_with(r.arguments), r.exit_code);
    EXPECT_EQ(screen.shown, with_banner(r.display));
    EXPECT_EQ(screen.problems, r.problems);
  }

  // With the platform's separator, and no quotes where no shell expands
  // the command line.
  screen.shown.clear();
  files.separator = '\\';
  EXPECT_EQ(run({"mail"}, {files, screen, out, system_memory(), "/?", command_form::whole_tail}),
            exit_nothing_to_scan);
  EXPECT_EQ(screen.shown,
            with_banner({"Passing over mail: a folder (name mail\\ or mail\\** to read its files)",
                         error}));
}

TEST_F(run_driver, harvests_files_in_search_order) {
  files.searches["mail/*.txt"] = {"b.txt", "a.txt"};
  files.files["mail/b.txt"].bytes = "Write to Joe.Bloggs@Example.COM or x@y.org today";
  files.files["mail/a.txt"].bytes = std::string(1000, ' ') + "joe.bloggs@example.com 1@a.bc";
  EXPECT_EQ(run_with({"mail/*.txt"}), exit_ok);
  EXPECT_EQ(files.opened, (lines{"mail/b.txt", "mail/a.txt"}));
  EXPECT_EQ(screen.shown, with_banner({
                              "Scanning b.txt (48 bytes)",
                              "  joe.bloggs@example.com",
                              "  x@y.org",
                              "Scanning a.txt (1,029 bytes)",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
  EXPECT_EQ(out.written, (lines{"joe.bloggs@example.com", "x@y.org"}));
  EXPECT_EQ(out.finished, 1);
}

TEST_F(run_driver, patterns_are_taken_in_order_and_unmatched_ones_skipped) {
  files.searches["one.txt"] = {"one.txt"};
  files.searches["sub/two.txt"] = {"two.txt"};
  files.files["one.txt"].bytes = "b@c.de";
  files.files["sub/two.txt"].bytes = "a@c.de";
  EXPECT_EQ(run_with({"one.txt", "missing.txt", "sub/two.txt"}), exit_ok);
  EXPECT_EQ(files.opened, (lines{"one.txt", "sub/two.txt"}));
  EXPECT_EQ(out.written, (lines{"a@c.de", "b@c.de"}));
}

TEST_F(run_driver, headers_switch_reaches_the_scanner) {
  files.searches["m.eml"] = {"m.eml"};
  files.files["m.eml"].bytes = "From: a@x.com\r\nReply-To: b@x.com\r\nbody c@x.com\r\n";
  EXPECT_EQ(run_with({"m.eml", "/headers"}), exit_ok);
  EXPECT_EQ(out.written, (lines{"a@x.com"}));
}

TEST_F(run_driver, unreadable_files_are_named_and_the_run_goes_on) {
  files.searches["*"] = {"locked", "broken", "gone", "ok"};
  files.files["locked"].open_error = "Permission denied";
  files.files["broken"].bytes = "lost@example.com";
  files.files["broken"].read_error = "Input/output error";
  files.files["ok"].bytes = "kept@example.com";
  EXPECT_EQ(run_with({"*"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({
                              "Scanning locked (0 bytes)",
                              "warning: could not read locked: Permission denied",
                              "Scanning broken (16 bytes)",
                              "warning: could not read broken: Input/output error",
                              "Scanning gone (0 bytes)",
                              "warning: could not read gone: No such file or directory",
                              "Scanning ok (16 bytes)",
                              "  kept@example.com",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
  EXPECT_EQ(out.written, (lines{"kept@example.com"}));
  EXPECT_FALSE(files.open);
  EXPECT_EQ(screen.problems, (lines{"warning: could not read locked: Permission denied",
                                    "warning: could not read broken: Input/output error",
                                    "warning: could not read gone: No such file or directory"}));
}

TEST_F(run_driver, a_folder_that_cannot_be_listed_is_named_and_the_run_goes_on) {
  // The second search breaks off after one name; the first cannot start.
  files.unlistable["locked/*"] = "Permission denied";
  files.searches["flaky/*"] = {"a"};
  files.unlistable["flaky/*"] = "Input/output error";
  files.files["flaky/a"].bytes = "a@example.com";
  files.searches["*"] = {"ok"};
  files.files["ok"].bytes = "kept@example.com";
  EXPECT_EQ(run_with({"locked/*", "flaky/*", "*"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({
                              "warning: could not read locked/: Permission denied",
                              "Scanning a (13 bytes)",
                              "  a@example.com",
                              "warning: could not read flaky/: Input/output error",
                              "Scanning ok (16 bytes)",
                              "  kept@example.com",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
  EXPECT_EQ(out.written, (lines{"a@example.com", "kept@example.com"}));

  // Alone, an unlistable current folder is still a failure to read, not
  // "nothing to scan".
  screen.shown.clear();
  out.written.clear();
  files.unlistable["*.txt"] = "Permission denied";
  EXPECT_EQ(run_with({"*.txt"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({"warning: could not read .: Permission denied", "",
                                       "Outputting list of emails to STDIO now:"}));
  EXPECT_TRUE(out.written.empty());
}

TEST_F(run_driver, folders_of_a_tree_that_cannot_be_listed_are_named_where_they_are_met) {
  files.searches["mail/**"] = {"a.eml", "cur/b.eml"};
  files.unlisted["mail/**"] = {{2, "mail/locked/"}, {3, "mail/cur/deep/"}};
  files.files["mail/a.eml"].bytes = "a@example.com";
  files.files["mail/cur/b.eml"].bytes = "b@example.com";
  EXPECT_EQ(run_with({"mail/**"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({
                              "Scanning a.eml (13 bytes)",
                              "  a@example.com",
                              "warning: could not read mail/locked/: Permission denied",
                              "Scanning cur/b.eml (13 bytes)",
                              "  b@example.com",
                              "warning: could not read mail/cur/deep/: Permission denied",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
  EXPECT_EQ(out.written, (lines{"a@example.com", "b@example.com"}));
}

TEST_F(run_driver, memory_running_out_outside_the_list_ends_the_harvest_with_the_list_written) {
  files.searches["a"] = {"a"};
  files.files["a"].bytes = "first@example.com";
  files.searches["c"] = {"c"};
  files.files["c"].bytes = "never@example.com";
  files.exhausting = "b";
  EXPECT_EQ(run_with({"a", "b", "c"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({
                              "Scanning a (17 bytes)",
                              "  first@example.com",
                              "error: out of memory; the list holds the addresses found so far",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
  EXPECT_EQ(out.written, (lines{"first@example.com"}));
  EXPECT_EQ(out.finished, 1);

  // Before any file: still the message and an (empty) list, not "nothing
  // to scan".
  screen.shown.clear();
  out.written.clear();
  files.exhausting = "a";
  EXPECT_EQ(run_with({"a"}), exit_incomplete);
  EXPECT_EQ(screen.shown, with_banner({"error: out of memory; the list holds the addresses found so far",
                                       "", "Outputting list of emails to STDIO now:"}));
}

TEST_F(run_driver, a_file_that_shrank_is_scanned_as_far_as_it_goes) {
  files.searches["f"] = {"f"};
  files.files["f"].bytes = "early@example.com late@example.com";
  files.files["f"].delivered = 18;
  EXPECT_EQ(run_with({"f"}), exit_ok);
  // The size shown is the one measured when the file was opened.
  EXPECT_EQ(screen.shown[5], "Scanning f (34 bytes)");
  EXPECT_EQ(out.written, (lines{"early@example.com"}));
}

TEST_F(run_driver, a_read_failing_part_way_keeps_what_was_found_before_it) {
  // The failure cuts late@example.com short: none of that run is taken.
  // With no memory left even for the failure's explanation, whichever
  // thread did the read, the file ends all the same (nothing hangs or stops
  // the run), for want of memory.
  for (const bool reason_takes_memory : {false, true}) {
    SCOPED_TRACE(reason_takes_memory ? "no memory for the reason" : "a reason");
    screen.shown.clear();
    out.written.clear();
    files.searches["*"] = {"f", "g"};
    files.files["f"].bytes = "early@example.com late@example.com";
    files.files["f"].read_error = "Input/output error";
    files.files["f"].fail_at = 25;
    files.files["f"].reason_takes_memory = reason_takes_memory;
    files.files["g"].bytes = "g@example.com";
    EXPECT_EQ(run_with({"*"}), exit_incomplete);
    EXPECT_EQ(screen.shown,
              with_banner({
                  "Scanning f (34 bytes)",
                  "  early@example.com",
                  std::string("warning: could not read f: ") +
                      (reason_takes_memory ? "not enough memory to read the file"
                                           : "Input/output error"),
                  "Scanning g (13 bytes)",
                  "  g@example.com",
                  "",
                  "Outputting list of emails to STDIO now:",
              }));
    EXPECT_EQ(out.written, (lines{"early@example.com", "g@example.com"}));
    EXPECT_FALSE(files.open);
  }
}

TEST_F(run_driver, large_files_are_read_in_blocks_and_runs_across_them_are_whole) {
  // Addresses every 100,003 bytes land across every block boundary sooner
  // or later; the long one outgrows the first buffer many times over.
  std::string bytes;
  lines expected;
  for (int i = 0; bytes.size() < (std::size_t{9} << 20); ++i) {
    const std::string address = "a" + std::to_string(i) + "@example.com";
    bytes += std::string(100003 - address.size() - 2, 'x') + " " + address + " ";
    expected.push_back(address);
  }
  const std::string long_address = std::string(5u << 20, 'L') + "@example.com";
  bytes += " " + long_address + "\r\n";
  expected.push_back(std::string(5u << 20, 'l') + "@example.com");
  std::sort(expected.begin(), expected.end());
  files.searches["big"] = {"big", "big"};
  files.files["big"].bytes = bytes;
  EXPECT_EQ(run_with({"big"}), exit_ok);
  EXPECT_TRUE(out.written == expected);  // (megabytes: no printout)
  EXPECT_GT(files.reads, 2 * 2);  // read in blocks, twice over
  // The long one is read again once it has ended, in each.
  EXPECT_EQ(files.fetched, 2 * long_address.size());
  EXPECT_EQ(screen.shown[5],
            "Scanning big (" + format_grouped(static_cast<std::int64_t>(bytes.size())) + " bytes)");
}

TEST_F(run_driver, standard_input_is_read_once_and_its_long_runs_kept) {
  // The same bytes as a file and as standard input give the same list; the
  // long address outgrows a block and is kept, as standard input cannot be
  // read again.
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{3} << 20); ++i) {
    bytes += std::string(99991, 'x') + " a" + std::to_string(i) + "@example.com ";
  }
  bytes += std::string(3u << 20, 'L') + "@example.com\r\nTo: last@example.com";
  files.searches["f"] = {"f"};
  files.files["f"].bytes = bytes;
  files.standard_input.bytes = bytes;
  EXPECT_EQ(run_with({"f"}), exit_ok);
  const lines from_file = out.written;
  EXPECT_GT(files.fetched, 0u);  // the file's long run was read again
  files.fetched = 0;
  out.written.clear();
  screen.shown.clear();
  EXPECT_EQ(run_with({"-", "/headers", "-"}), exit_ok);  // once, however often named
  EXPECT_EQ(out.written, (lines{"last@example.com"}));
  out.written.clear();
  files.opened.clear();
  EXPECT_EQ(run_with({"-", "-"}), exit_ok);
  EXPECT_TRUE(out.written == from_file);
  EXPECT_EQ(files.opened, (lines{"standard input"}));
  EXPECT_EQ(files.fetched, 0u);
  EXPECT_EQ(screen.shown[5], "Scanning standard input");

  // A terminal is not waited on.
  files.input_is_terminal = true;
  screen.shown.clear();
  out.written.clear();
  EXPECT_EQ(run_with({"-", "f"}), exit_incomplete);
  EXPECT_EQ(screen.shown[5], "Scanning standard input");
  EXPECT_EQ(screen.shown[6], "warning: could not read standard input: it is a terminal");
  EXPECT_TRUE(out.written == from_file);
}

TEST_F(run_driver, a_long_run_changed_before_it_is_read_again_ends_its_file) {
  // The run outgrows a block's headroom, so it is read again once it ends:
  // by then the file holds other bytes there. None of them are taken.
  // Blocks follow the run, so that the next one is being read when it ends.
  const std::string bytes = "early@example.com " + std::string(3u << 20, 'x') +
                            "@example.com late@example.com" + std::string(2u << 20, ' ');
  std::string with_a_space = bytes;
  with_a_space[1000] = ' ';
  for (const std::string& changed : {with_a_space, bytes.substr(0, 2u << 20)}) {
    SCOPED_TRACE(changed.size());
    files.fetched = 0;
    files.slow_reads = true;
    screen.shown.clear();
    out.written.clear();
    files.searches["*"] = {"f", "g"};
    files.files["f"].bytes = bytes;
    files.files["f"].changed = changed;
    files.files["g"].bytes = "g@example.com";
    EXPECT_EQ(run_with({"*"}), exit_incomplete);
    EXPECT_EQ(screen.shown,
              with_banner({
                  "Scanning f (" + format_grouped(static_cast<std::int64_t>(bytes.size())) +
                      " bytes)",
                  "  early@example.com",
                  "warning: could not read f: the file changed while it was read",
                  "Scanning g (13 bytes)",
                  "  g@example.com",
                  "",
                  "Outputting list of emails to STDIO now:",
              }));
    EXPECT_EQ(out.written, (lines{"early@example.com", "g@example.com"}));
    EXPECT_GT(files.fetched, 0u);
    EXPECT_FALSE(files.open);
  }
}

TEST_F(run_driver, new_addresses_are_shown_in_the_order_found_whatever_their_length) {
  // Short addresses travel to the list in groups, a long one on its own:
  // neither may overtake the other, nor the next file's progress line.
  const std::string long_one = std::string(5000, 'l') + "@b.cd";
  files.searches["*"] = {"one", "two"};
  files.files["one"].bytes = "a@b.cd " + long_one + " c@b.cd";
  files.files["two"].bytes = "d@b.cd a@b.cd";
  EXPECT_EQ(run_with({"*"}), exit_ok);
  EXPECT_EQ(screen.shown, with_banner({
                              "Scanning one (5,019 bytes)",
                              "  a@b.cd",
                              "  " + long_one,
                              "  c@b.cd",
                              "Scanning two (13 bytes)",
                              "  d@b.cd",
                              "",
                              "Outputting list of emails to STDIO now:",
                          }));
}

TEST_F(run_driver, a_list_that_could_not_be_written_is_an_error) {
  files.searches["f"] = {"f"};
  files.files["f"].bytes = "a@b.cd";
  out.result = io_status::failure("No space left on device");
  EXPECT_EQ(run_with({"f"}), exit_incomplete);
  EXPECT_EQ(screen.shown.back(),
            "error: could not write the list to standard output: No space left on device");
  EXPECT_EQ(out.written, (lines{"a@b.cd"}));  // every line was still attempted
  EXPECT_EQ(screen.problems, (lines{screen.shown.back()}));
}

TEST_F(run_driver, an_exact_name_that_leads_nowhere_is_warned_of_when_other_files_are_read) {
  files.missing["gone.txt"] = "No such file or directory";
  files.searches["one.txt"] = {"one.txt"};
  files.files["one.txt"].bytes = "a@b.cd";
  files.searches["*.eml"] = {};  // a wildcard that matches nothing stays silent
  const std::string warning = "warning: could not read gone.txt: No such file or directory";
  struct row {
    lines arguments;
    int exit_code;
    lines display;
  };
  const row rows[] = {
      // The warning waits for a file to be found, then keeps its place.
      {{"gone.txt", "*.eml", "one.txt"},
       exit_incomplete,
       {warning, "Scanning one.txt (6 bytes)", "  a@b.cd", "",
        "Outputting list of emails to STDIO now:"}},
      {{"one.txt", "gone.txt"},
       exit_incomplete,
       {"Scanning one.txt (6 bytes)", "  a@b.cd", warning, "",
        "Outputting list of emails to STDIO now:"}},
      // Nothing read at all: the error line alone, as always.
      {{"gone.txt", "*.eml"}, exit_nothing_to_scan, {"error: file not found or not specified"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    screen.problems.clear();
    EXPECT_EQ(run_with(r.arguments), r.exit_code);
    EXPECT_EQ(screen.shown, with_banner(r.display));
    EXPECT_EQ(screen.problems.size(), 1u);
  }
}

TEST_F(run_driver, the_file_that_receives_the_list_is_passed_over) {
  files.searches["*"] = {"a.txt", "list.txt"};
  files.files["a.txt"].bytes = "a@b.cd";
  files.files["list.txt"].bytes = "old@b.cd";
  files.list_target = "list.txt";
  EXPECT_EQ(run_with({"*"}), exit_ok);
  EXPECT_EQ(screen.shown, with_banner({"Scanning a.txt (6 bytes)", "  a@b.cd",
                                       "Passing over list.txt: the list is written to it", "",
                                       "Outputting list of emails to STDIO now:"}));
  EXPECT_EQ(out.written, (lines{"a@b.cd"}));
  EXPECT_FALSE(files.open);

  // Alone, it leaves nothing to scan, and the error line says why.
  files.searches["list.txt"] = {"list.txt"};
  files.searches["sub/*"] = {"other.txt"};
  files.list_target = "sub/other.txt";
  files.files["sub/other.txt"].bytes = "old@b.cd";
  files.folders = {"mail"};
  const std::string passed = "Passing over list.txt: the list is written to it";
  const std::string mail = "Passing over mail: a folder (name mail/ or 'mail/**' to read its files)";
  struct row {
    lines arguments;
    lines display;
  };
  const row rows[] = {
      {{"sub/*"},
       {"Passing over other.txt: the list is written to it",
        "error: the only file found, other.txt, receives the list"}},
      {{"sub/*", "sub/*", "*.eml"},
       {"Passing over other.txt: the list is written to it",
        "Passing over other.txt: the list is written to it",
        "error: the only file found, other.txt, receives the list"}},
      {{"mail", "sub/*"},
       {mail, "Passing over other.txt: the list is written to it",
        "error: the only file found, other.txt, receives the list"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    screen.shown.clear();
    out.written.clear();
    EXPECT_EQ(run_with(r.arguments), exit_nothing_to_scan);
    EXPECT_EQ(screen.shown, with_banner(r.display));
    EXPECT_EQ(screen.problems.back(), r.display.back());
    EXPECT_TRUE(out.written.empty());
  }
}

TEST_F(run_driver, help_and_version_go_to_standard_output_without_a_harvest) {
  const std::string version = ADDRSIEVE_VERSION;
  const lines help = help_lines(version, "", command_form::arguments);
  ASSERT_GT(help.size(), 10u);
  EXPECT_EQ(help.front().rfind("addrsieve " + version + ": ", 0), 0u);
  files.searches["a"] = {"a"};
  files.files["a"].bytes = "a@b.cd";
  struct row {
    lines arguments;
    std::string_view help_switch;
    lines written;
  };
  const row rows[] = {
      {{"--help"}, "", help},
      {{"-h"}, "", help},
      {{"a", "/headers", "--help"}, "", help},
      {{"--version"}, "", {"addrsieve " + version}},
      {{"--version", "--help"}, "", {"addrsieve " + version}},  // the first one decides
      {{"/?"}, "/?", help_lines(version, "/?", command_form::arguments)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    out.written.clear();
    screen.shown.clear();
    files.opened.clear();
    EXPECT_EQ(run(r.arguments, {files, screen, out, system_memory(), r.help_switch}), exit_ok);
    EXPECT_EQ(out.written, r.written);
    EXPECT_TRUE(screen.shown.empty());  // no banner either
    EXPECT_TRUE(files.opened.empty());
  }
  // Where the command line is one pattern, the help says so.
  out.written.clear();
  EXPECT_EQ(run({"/?"}, {files, screen, out, system_memory(), "/?", command_form::whole_tail}),
            exit_ok);
  EXPECT_EQ(out.written, help_lines(version, "/?", command_form::whole_tail));
  const lines windows_help = help_lines(version, "/?", command_form::whole_tail);
  EXPECT_NE(std::find(windows_help.begin(), windows_help.end(), "  /?, -h, --help  this text"),
            windows_help.end());

  // Where "/?" is no switch, it is a pattern like any other.
  out.written.clear();
  EXPECT_EQ(run_with({"/?"}), exit_nothing_to_scan);
  EXPECT_TRUE(out.written.empty());

  // Help that could not be written is an error.
  screen.problems.clear();
  out.result = io_status::failure("No space left on device");
  EXPECT_EQ(run_with({"--version"}), exit_incomplete);
  EXPECT_EQ(screen.problems,
            (lines{"error: could not write to standard output: No space left on device"}));
}

}  // namespace
}  // namespace addrsieve
