// The run driver over a few files while one call of one kind fails: the
// k-th open, size query, read, read at an offset, allocation of the memory
// service, operator new, list write or display line, for every k that a
// clean run reaches. Each outcome is compared line for line
// with what the files hold: the failure is named once and in its place, the
// other files are still harvested, no address found before the failure is
// lost or doubled, the list is written sorted, and every block is given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/text_ops.h"
#include "e2e_texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "counting_memory.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

using lines = std::vector<std::string>;
using testing_support::banner;

const std::string out_of_memory_line =
    "error: out of memory; the list holds the addresses found so far";
const std::string read_error = "Input/output error";
const std::string open_error = "Permission denied";
const std::string write_error = "No space left on device";

// ---------------------------------------------------------------- the files

struct placed_address {
  std::string text;   // as the list holds it (lower case)
  std::uint64_t end;  // offset of the delimiter that closes it
};

struct test_file {
  std::string path;  // as opened: the pattern's folder and the name
  std::string name;
  std::string bytes;
  std::vector<placed_address> addresses;  // in file order
};

// Builds a file of plain prose with addresses at chosen places.
class file_builder {
 public:
  void pad_to(std::size_t offset) {
    static constexpr std::string_view prose = "lorem ipsum, dolor sit amet\r\n";
    while (bytes_.size() < offset)
      bytes_ += prose.substr(0, std::min(prose.size(), offset - bytes_.size()));
  }
  void address(const std::string& text) {
    bytes_ += ' ';
    bytes_ += text;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    found_.push_back({lower, bytes_.size()});
    bytes_ += ' ';
  }
  test_file build(std::string folder, std::string name) {
    return {folder + name, name, std::move(bytes_), std::move(found_)};
  }

 private:
  std::string bytes_;
  std::vector<placed_address> found_;
};

struct data_set {
  std::vector<test_file> files;  // in the order the run reaches them
  lines arguments;
  std::map<std::string, lines> searches;  // pattern -> names
};

// Two patterns; the first lists two files. Several blocks each where it is
// cheap, runs longer than a block's headroom across a block's end, enough
// distinct addresses that the list and its index grow, repeats across files.
data_set large_set() {
  constexpr std::size_t mib = std::size_t{1} << 20;
  file_builder a;
  for (int i = 0; i < 50; ++i) {
    a.pad_to(static_cast<std::size_t>(i) * 50'000 + 7);
    a.address("spread" + std::to_string(i) + (i % 7 == 0 ? "@Example.COM" : "@example.com"));
    if (i == 20) {
      a.pad_to(mib - (100 << 10));
      a.address(std::string(200 << 10, 'L') + "@long.example.com");
    }
    if (i == 38) {
      // Longer than the headroom at the block's end: fetched again when it ends.
      a.pad_to(2 * mib - (100 << 10));
      a.address(std::string(200 << 10, 'M') + "@Long.Example.com");
    }
  }
  a.pad_to(5 * mib / 2);
  file_builder b;
  b.pad_to(100);
  for (const char* text : {"spread3@example.com", "new.b@example.org", "spread3@example.com",
                           "SPREAD0@example.com", "other.b@example.org"}) {
    b.address(text);
  }
  file_builder c;
  for (int i = 0; i < 3000; ++i) c.address("u" + std::to_string(i) + "@many.example.net");
  c.pad_to(mib + 1000);
  c.address("new.b@example.org");
  c.address("last.c@example.org");
  c.pad_to(mib + 5000);
  return {{a.build("m/", "a.txt"), b.build("m/", "b.txt"), c.build("", "c.txt")},
          {"m/*.txt", "c.txt"},
          {{"m/*.txt", {"a.txt", "b.txt"}}, {"c.txt", {"c.txt"}}}};
}

// The same shape, a few short lines: cheap enough to fail every write.
data_set small_set() {
  file_builder a, b, c;
  a.address("one@example.com");
  a.address("two@example.com");
  b.address("TWO@example.com");
  b.address("three@example.com");
  c.address("four@example.com");
  c.address("one@example.com");
  return {{a.build("m/", "a.txt"), b.build("m/", "b.txt"), c.build("", "c.txt")},
          {"m/*.txt", "c.txt"},
          {{"m/*.txt", {"a.txt", "b.txt"}}, {"c.txt", {"c.txt"}}}};
}

// ---------------------------------------------------------------- the fakes

enum class call {
  open,
  length,
  read,
  read_at,
  allocation,
  new_expression,
  list_write,
  display_write,
  kinds
};

const char* call_name(call kind) {
  switch (kind) {
    case call::open:
      return "open_input";
    case call::length:
      return "input_length";
    case call::read:
      return "read_input";
    case call::read_at:
      return "read_at";
    case call::allocation:
      return "allocation";
    case call::new_expression:
      return "operator new";
    case call::list_write:
      return "stdout_line";
    case call::display_write:
      return "display_line";
    case call::kinds:
      break;
  }
  return "?";
}

// Counts the calls of each kind and says which one is to fail. Reads and
// the sort's helper may run on other threads.
class injector {
 public:
  injector(call kind, int at) : kind_(kind), at_(at) {}
  bool fails(call kind) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ++counts_[static_cast<int>(kind)] == at_ && kind == kind_;
  }
  int count(call kind) const { return counts_[static_cast<int>(kind)]; }

 private:
  std::mutex mutex_;
  call kind_;
  int at_;
  int counts_[static_cast<int>(call::kinds)] = {};
};

// The run's operator new calls fail through the injector too, all but those
// of the fakes (which stand for the system, not for the tool).
std::atomic<injector*> new_faults{nullptr};
thread_local int inside_fake = 0;

struct fake_call {
  fake_call() { ++inside_fake; }
  ~fake_call() { --inside_fake; }
  fake_call(const fake_call&) = delete;
  fake_call& operator=(const fake_call&) = delete;
};

class faulty_files final : public input_files {
 public:
  faulty_files(const data_set& data, injector& faults) : data_(data), faults_(faults) {}

  int fault_file = -1;                // the file whose call failed
  std::uint64_t fault_delivered = 0;  // its bytes that arrived before the failure
  int open_count = 0;
  int close_count = 0;
  bool open = false;

  std::string first_match(std::string_view pattern) override {
    const fake_call fake;
    const auto found = data_.searches.find(std::string(pattern));
    pending_ = found == data_.searches.end() ? lines{} : found->second;
    return next_match();
  }
  std::string next_match() override {
    const fake_call fake;
    if (pending_.empty()) return {};
    std::string name = pending_.front();
    pending_.erase(pending_.begin());
    return name;
  }
  io_status search_status() override { return io_status::success(); }
  io_status exact_name_status() override { return io_status::success(); }
  bool exact_name_is_folder() override { return false; }
  char path_separator() const noexcept override { return '/'; }
  bool names_existing(std::string_view) override { return false; }
  io_status open_standard_input() override { return io_status::failure("not in these tests"); }
  bool unlisted_folder(std::string&, io_status&) override { return false; }
  bool input_is_standard_output() override { return false; }
  io_status open_input(std::string_view path) override {
    const fake_call fake;
    EXPECT_FALSE(open) << "a file is still open";
    current_ = -1;
    for (std::size_t i = 0; i < data_.files.size(); ++i) {
      if (data_.files[i].path == path) current_ = static_cast<int>(i);
    }
    EXPECT_GE(current_, 0) << path;
    if (faults_.fails(call::open)) {
      fault_file = current_;
      return io_status::failure(open_error);
    }
    ++open_count;
    open = true;
    position_ = 0;
    return io_status::success();
  }
  io_status input_length(std::uint64_t& length) override {
    const fake_call fake;
    EXPECT_TRUE(open);
    if (faults_.fails(call::length)) {
      fault_file = current_;
      return io_status::failure(open_error);
    }
    length = file().bytes.size();
    return io_status::success();
  }
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
    const fake_call fake;
    EXPECT_TRUE(open);
    const std::string& bytes = file().bytes;
    got = std::min<std::uint64_t>(count, bytes.size() - position_);
    const bool fails = faults_.fails(call::read);
    // Odd calls fail before a byte arrives, even ones half-way.
    if (fails) got = faults_.count(call::read) % 2 == 1 ? 0 : got / 2;
    // Both are at most the size of bytes, so they fit a size_t.
    std::memcpy(into, bytes.data() + static_cast<std::size_t>(position_),
                static_cast<std::size_t>(got));
    position_ += got;
    if (!fails) return io_status::success();
    fault_file = current_;
    fault_delivered = position_;
    return io_status::failure(read_error);
  }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    const fake_call fake;
    EXPECT_TRUE(open);
    const std::string& bytes = file().bytes;
    const std::uint64_t left = offset < bytes.size() ? bytes.size() - offset : 0;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    const bool fails = faults_.fails(call::read_at);
    if (fails) got = faults_.count(call::read_at) % 2 == 1 ? 0 : got / 2;
    if (got > 0) std::memcpy(into, bytes.data() + static_cast<std::size_t>(offset), got);
    if (!fails) return io_status::success();
    // What was asked for ends with a run that is then lost, and nothing
    // after it may be found.
    fault_file = current_;
    fault_delivered = offset + count;
    return io_status::failure(read_error);
  }
  void close_input() override {
    const fake_call fake;
    if (open) ++close_count;
    open = false;
  }

 private:
  const test_file& file() const { return data_.files[static_cast<std::size_t>(current_)]; }

  const data_set& data_;
  injector& faults_;
  lines pending_;
  int current_ = -1;
  std::uint64_t position_ = 0;
};

class faulty_display final : public display {
 public:
  explicit faulty_display(injector& faults) : faults_(faults) {}
  lines shown;
  void display_line(std::string_view text) override {
    const fake_call fake;
    if (!faults_.fails(call::display_write)) shown.emplace_back(text);
  }

 private:
  injector& faults_;
};

class faulty_output final : public standard_output {
 public:
  explicit faulty_output(injector& faults) : faults_(faults) {}
  lines written;  // every line attempted
  bool failed = false;
  void stdout_line(std::string_view text) override {
    const fake_call fake;
    written.emplace_back(text);
    if (faults_.fails(call::list_write)) failed = true;
  }
  io_status finish() override {
    const fake_call fake;
    return failed ? io_status::failure(write_error) : io_status::success();
  }

 private:
  injector& faults_;
};

// The heap, with one failing call and a count of the blocks not yet given back.
class faulty_memory final : public counting_memory {
 public:
  explicit faulty_memory(injector& faults) : faults_(faults) {}

 private:
  bool admit(std::size_t /*bytes*/, bool /*resizing*/) noexcept override {
    return !faults_.fails(call::allocation);
  }

  injector& faults_;
};

struct observed {
  int exit_code = -1;
  lines shown;
  lines written;
  int fault_file = -1;
  std::uint64_t fault_delivered = 0;
  int calls[static_cast<int>(call::kinds)] = {};
};

observed run_with_fault(const data_set& data, call kind, int at) {
  injector faults(kind, at);
  faulty_files files(data, faults);
  faulty_display screen(faults);
  faulty_output out(faults);
  faulty_memory mem(faults);
  observed result;
  new_faults = &faults;
  try {
    result.exit_code = run(data.arguments, {files, screen, out, mem});
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "std::bad_alloc left the run";
  }
  new_faults = nullptr;
  EXPECT_EQ(mem.live, 0) << "blocks not given back";
  EXPECT_FALSE(files.open) << "a file left open";
  EXPECT_EQ(files.close_count, files.open_count);
  result.shown = std::move(screen.shown);
  result.written = std::move(out.written);
  result.fault_file = files.fault_file;
  result.fault_delivered = files.fault_delivered;
  for (int i = 0; i < static_cast<int>(call::kinds); ++i)
    result.calls[i] = faults.count(static_cast<call>(i));
  return result;
}

// ---------------------------------------------------------------- the model

// What the run should show and write when one file is cut short.
struct expectation {
  int fault_file = -1;
  std::uint64_t cutoff = 0;    // that file's addresses must end before this
  bool size_unknown = false;   // its progress line shows 0 bytes
  std::string warning_reason;  // a warning follows its addresses
  std::size_t store_limit = static_cast<std::size_t>(-1);  // addresses stored at most
  std::string write_failure;                               // the closing error line's reason
  std::string refused;        // a long address the list refused alone
  std::string refused_line;   // the warning shown in its place
};

struct model_result {
  lines shown;
  lines written;
};

model_result model(const data_set& data, const expectation& e) {
  model_result result;
  result.shown = banner;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < data.files.size(); ++i) {
    const test_file& file = data.files[i];
    const bool faulted = static_cast<int>(i) == e.fault_file;
    const auto size = faulted && e.size_unknown ? 0 : static_cast<std::int64_t>(file.bytes.size());
    result.shown.push_back("Scanning " + file.name + " (" + format_grouped(size) + " bytes)");
    for (const placed_address& address : file.addresses) {
      if (faulted && address.end >= e.cutoff) break;
      if (address.text == e.refused) {
        result.shown.push_back(e.refused_line);
        continue;
      }
      if (!seen.insert(address.text).second || result.written.size() >= e.store_limit) continue;
      result.shown.push_back("  " + address.text);
      result.written.push_back(address.text);
    }
    if (faulted && !e.warning_reason.empty()) {
      result.shown.push_back("warning: could not read " + file.path + ": " + e.warning_reason);
    }
  }
  result.shown.push_back("");
  result.shown.push_back("Outputting list of emails to STDIO now:");
  if (!e.write_failure.empty()) {
    result.shown.push_back("error: could not write the list to standard output: " +
                           e.write_failure);
  }
  std::sort(result.written.begin(), result.written.end());
  return result;
}

bool is_address_line(const std::string& line) { return line.rfind("  ", 0) == 0; }

// The progress line of the file being scanned at a line's place.
std::string file_of_line(const lines& shown, std::size_t position) {
  while (position > 0 && shown[position - 1].rfind("Scanning ", 0) != 0) --position;
  return position > 0 ? shown[position - 1] : std::string();
}

// A failed allocation shows in one of three ways: the list stops growing
// (the out-of-memory line, once), a file's blocks cannot be had (a warning
// naming it), or nothing at all (a sort without its scratch keys).
void check_failed_allocation(const data_set& data, const observed& run) {
  const auto count_of = [&](auto predicate) {
    return std::count_if(run.shown.begin(), run.shown.end(), predicate);
  };
  const auto oom_lines =
      count_of([](const std::string& line) { return line == out_of_memory_line; });
  const auto warnings =
      count_of([](const std::string& line) { return line.rfind("warning: ", 0) == 0; });
  ASSERT_LE(oom_lines + warnings, 1) << testing::PrintToString(run.shown);
  expectation e;
  lines shown = run.shown;
  if (oom_lines == 1) {
    const auto line = static_cast<std::size_t>(
        std::find(shown.begin(), shown.end(), out_of_memory_line) - shown.begin());
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(line));
    // Everything stored before the failure, nothing after it.
    e.store_limit =
        static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), is_address_line));
    // The line comes right after the last address stored, or in the file
    // where the next new address would have been stored.
    const bool after_last_stored = line > 0 && is_address_line(shown[line - 1]) &&
                                   std::none_of(shown.begin() + static_cast<std::ptrdiff_t>(line),
                                                shown.end(), is_address_line);
    if (!after_last_stored) {
      const lines unlimited = model(data, {}).shown;
      std::size_t next = 0;
      for (std::size_t stored = 0; next < unlimited.size(); ++next) {
        if (is_address_line(unlimited[next]) && stored++ == e.store_limit) break;
      }
      ASSERT_LT(next, unlimited.size());
      EXPECT_EQ(file_of_line(shown, line), file_of_line(unlimited, next));
    }
  } else if (warnings == 1) {
    const auto at = std::find_if(shown.begin(), shown.end(), [](const std::string& line) {
      return line.rfind("warning: ", 0) == 0;
    });
    // A long address whose memory could not be had is refused alone: the
    // rest of its file and the files after it are read as ever.
    for (const test_file& file : data.files) {
      for (const placed_address& address : file.addresses) {
        const std::string line =
            "warning: " + file.path + ": not enough memory for an address of " +
            format_grouped(static_cast<std::int64_t>(address.text.size())) + " bytes";
        // Of the addresses of that length, the one never shown.
        if (*at == line &&
            std::find(shown.begin(), shown.end(), "  " + address.text) == shown.end()) {
          e.refused = address.text;
          e.refused_line = line;
        }
      }
    }
  }
  if (warnings == 1 && e.refused.empty()) {
    const auto at = std::find_if(shown.begin(), shown.end(), [](const std::string& line) {
      return line.rfind("warning: ", 0) == 0;
    });
    for (std::size_t i = 0; i < data.files.size(); ++i) {
      const std::string start = "warning: could not read " + data.files[i].path + ": ";
      if (at->rfind(start, 0) == 0) {
        e.fault_file = static_cast<int>(i);
        e.warning_reason = at->substr(start.size());
      }
    }
    ASSERT_GE(e.fault_file, 0) << *at;
    // The file keeps the addresses shown before its warning: those must be
    // its first new ones, and cut it there.
    std::set<std::string> earlier;
    for (auto line = shown.begin(); line != at; ++line) {
      if (is_address_line(*line)) earlier.insert(line->substr(2));
    }
    const test_file& file = data.files[static_cast<std::size_t>(e.fault_file)];
    e.cutoff = 0;
    for (const placed_address& address : file.addresses) {
      if (earlier.count(address.text) != 0) e.cutoff = address.end + 1;
    }
  }
  const model_result expected = model(data, e);
  EXPECT_EQ(shown, expected.shown);
  EXPECT_TRUE(run.written == expected.written) << run.written.size() << " lines written";
  EXPECT_EQ(run.exit_code, oom_lines + warnings > 0 ? exit_incomplete : exit_ok);
}

// Memory that runs out for the tool's own strings and vectors ends the
// storing: the out-of-memory line, once, and the list written with what it
// holds. (An address stored just as memory ran out may miss its display line.)
void check_failed_new(const data_set& data, const observed& run) {
  const model_result clean = model(data, {});
  const auto oom_lines = std::count(run.shown.begin(), run.shown.end(), out_of_memory_line);
  if (oom_lines == 0) {
    EXPECT_EQ(run.shown, clean.shown);
    EXPECT_EQ(run.written, clean.written);
    EXPECT_EQ(run.exit_code, exit_ok);
    return;
  }
  EXPECT_EQ(oom_lines, 1);
  EXPECT_EQ(run.exit_code, exit_incomplete);
  ASSERT_GE(run.shown.size(), banner.size() + 3);
  EXPECT_EQ(lines(run.shown.begin(), run.shown.begin() + 5), banner);
  EXPECT_EQ(lines(run.shown.end() - 2, run.shown.end()),
            (lines{"", "Outputting list of emails to STDIO now:"}));
  EXPECT_TRUE(std::is_sorted(run.written.begin(), run.written.end()));
  EXPECT_EQ(std::adjacent_find(run.written.begin(), run.written.end()), run.written.end());
  EXPECT_TRUE(std::includes(clean.written.begin(), clean.written.end(), run.written.begin(),
                            run.written.end()));
  lines progress, clean_progress;
  for (const std::string& line : run.shown) {
    if (is_address_line(line)) {
      EXPECT_TRUE(std::binary_search(run.written.begin(), run.written.end(), line.substr(2)))
          << line << " was shown but is not in the list";
    }
    if (line.rfind("Scanning ", 0) == 0) progress.push_back(line);
  }
  for (const std::string& line : clean.shown) {
    if (line.rfind("Scanning ", 0) == 0) clean_progress.push_back(line);
  }
  // The files scanned are the first ones of a clean run: storing ends with
  // the memory, and perhaps the run's going through the files.
  ASSERT_LE(progress.size(), clean_progress.size());
  clean_progress.resize(progress.size());
  EXPECT_EQ(progress, clean_progress);
}

void check(const data_set& data, call kind, int at, const observed& run) {
  const model_result clean = model(data, {});
  expectation e;
  switch (kind) {
    case call::open:
    case call::length:
      e.fault_file = run.fault_file;
      e.size_unknown = true;
      e.warning_reason = open_error;
      break;
    case call::read:
    case call::read_at:
      e.fault_file = run.fault_file;
      e.cutoff = run.fault_delivered;
      e.warning_reason = read_error;
      break;
    case call::allocation:
      check_failed_allocation(data, run);
      return;
    case call::new_expression:
      check_failed_new(data, run);
      return;
    case call::list_write:
      e.write_failure = write_error;
      break;
    case call::display_write: {
      // A line that could not be shown changes nothing else.
      lines expected = clean.shown;
      expected.erase(expected.begin() + (at - 1));
      EXPECT_EQ(run.shown, expected);
      EXPECT_EQ(run.written, clean.written);
      EXPECT_EQ(run.exit_code, exit_ok);
      return;
    }
    case call::kinds:
      return;
  }
  ASSERT_NE(kind != call::list_write && e.fault_file < 0, true) << "no file saw the failure";
  const model_result expected = model(data, e);
  EXPECT_EQ(run.shown, expected.shown);
  EXPECT_TRUE(run.written == expected.written) << run.written.size() << " lines written";
  EXPECT_EQ(run.exit_code, exit_incomplete);
}

TEST(fault_injection, each_call_of_each_kind_fails_in_turn) {
  const data_set large = large_set();
  const data_set small = small_set();
  const struct {
    call kind;
    const data_set& data;
  } rows[] = {
      {call::open, large},       {call::length, large},        {call::read, large},
      {call::read_at, large},    {call::allocation, large},    {call::allocation, small},
      {call::new_expression, small}, {call::list_write, small}, {call::display_write, small},
  };
  for (const auto& row : rows) {
    // A clean run first: it must match the model, and it says how many
    // calls of the kind there are to fail.
    const observed clean = run_with_fault(row.data, call::kinds, 0);
    const model_result expected = model(row.data, {});
    ASSERT_EQ(clean.shown, expected.shown);
    ASSERT_TRUE(clean.written == expected.written);
    ASSERT_EQ(clean.exit_code, exit_ok);
    const int calls = clean.calls[static_cast<int>(row.kind)];
    EXPECT_GT(calls, 0) << call_name(row.kind);
    for (int at = 1; at <= calls; ++at) {
      SCOPED_TRACE(std::string(call_name(row.kind)) + " call " + std::to_string(at) + " of " +
                   std::to_string(calls) +
                   (&row.data == &large ? " (large files)" : " (small files)"));
      check(row.data, row.kind, at, run_with_fault(row.data, row.kind, at));
    }
  }
}

}  // namespace
}  // namespace addrsieve

void* operator new(std::size_t bytes) {
  addrsieve::injector* const faults = addrsieve::new_faults.load();
  if (faults != nullptr && addrsieve::inside_fake == 0 &&
      faults->fails(addrsieve::call::new_expression)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
// Through a pointer the compiler cannot see into: it would take free() after
// an inlined operator new for a mismatched pair.
void (*volatile release_heap_block)(void*) = std::free;
void operator delete(void* block) noexcept { release_heap_block(block); }
void operator delete(void* block, std::size_t) noexcept { release_heap_block(block); }
