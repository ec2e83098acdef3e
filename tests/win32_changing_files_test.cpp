// Runs of the tool on files that another opener changes while the tool
// reads them, with Windows' own file services: one that grows or shrinks,
// one whose long run of address bytes changes before it is read again.
//
// The change is made at a known point of the run, not by racing it: the
// file services are the system's, seen through a wrapper that makes the
// change just before the file's second block is read, through a handle of
// its own opened for writing, as a mail client appending to a mailbox
// would. The display and standard output are kept in memory.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "e2e_texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "temp_folder.h"

namespace addrsieve {
namespace {

namespace fs = std::filesystem;
using testing_support::banner;
using testing_support::temp_folder;
using lines = std::vector<std::string>;

constexpr std::size_t mib = std::size_t{1} << 20;

// The system's file services, with a change made to one file once its
// first read is done: before the next read of it, whichever thread makes
// that read. Records what a test asks about at that moment.
class changing_files final : public input_files {
 public:
  changing_files(std::string target, std::function<bool()> change)
      : target_(std::move(target)), change_(std::move(change)) {}

  bool changed = false;      // the change was made, and went well
  std::size_t reads = 0;     // reads of the target
  std::size_t threads = 0;   // the process's threads when the change was made

  std::string first_match(std::string_view pattern) override { return real_->first_match(pattern); }
  std::string next_match() override { return real_->next_match(); }
  io_status search_status() override { return real_->search_status(); }
  bool unlisted_folder(std::string& path, io_status& why) override {
    return real_->unlisted_folder(path, why);
  }
  io_status exact_name_status() override { return real_->exact_name_status(); }
  bool exact_name_is_folder() override { return real_->exact_name_is_folder(); }
  char path_separator() const noexcept override { return real_->path_separator(); }
  bool names_existing(std::string_view path) override { return real_->names_existing(path); }
  io_status open_input(std::string_view path) override {
    target_open_ = path == target_;
    return real_->open_input(path);
  }
  io_status open_standard_input() override { return real_->open_standard_input(); }
  io_status input_length(std::uint64_t& length) override { return real_->input_length(length); }
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
    if (target_open_ && ++reads == 2) {
      threads = threads_of_this_process();
      changed = change_();
    }
    return real_->read_input(into, count, got);
  }
  bool read_may_wait(std::uint64_t count) override { return real_->read_may_wait(count); }
  bool any_read_may_wait() const noexcept override { return real_->any_read_may_wait(); }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    return real_->read_at(offset, into, count, got);
  }
  bool input_is_standard_output() override { return real_->input_is_standard_output(); }
  void close_input() override {
    target_open_ = false;
    real_->close_input();
  }
  void prepare(std::string_view path, std::size_t first_bytes) noexcept override {
    real_->prepare(path, first_bytes);
  }

  static std::size_t threads_of_this_process() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
  }

 private:
  std::unique_ptr<input_files> real_ = make_input_files();
  std::string target_;
  std::function<bool()> change_;
  bool target_open_ = false;
};

class kept_display final : public display {
 public:
  lines shown;
  void display_line(std::string_view text) override { shown.emplace_back(text); }
};

class kept_output final : public standard_output {
 public:
  lines written;
  void stdout_line(std::string_view text) override { written.emplace_back(text); }
  io_status finish() override { return io_status::success(); }
};

// Opens the file for writing as another program would, shared with the
// tool's reading, and changes it: the bytes at offset (the end when
// offset is negative) become `bytes`, and then, when cut, the file ends
// after them. False when any step fails.
bool change_file(const fs::path& file, std::int64_t offset, const std::string& bytes, bool cut) {
  const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = offset < 0 ? 0 : offset;
  DWORD written = 0;
  bool done = SetFilePointerEx(writer, at, nullptr, offset < 0 ? FILE_END : FILE_BEGIN) != 0 &&
              WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                        nullptr) != 0 &&
              written == bytes.size();
  if (done && cut) done = SetEndOfFile(writer) != 0;
  CloseHandle(writer);
  return done;
}

std::string grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// A file's bytes: one address a line, "PREFIX<n>@example.com", until at
// least size bytes; its addresses in order.
struct address_file {
  std::string bytes;
  lines addresses;
  std::vector<std::size_t> ends;  // where each line ends

  void fill(const std::string& prefix, std::size_t size) {
    for (std::size_t n = addresses.size(); bytes.size() < size; ++n) {
      addresses.push_back(prefix + std::to_string(n) + "@example.com");
      bytes += addresses.back() + "\n";
      ends.push_back(bytes.size());
    }
  }
  // The display lines of the addresses in the first `length` bytes.
  lines shown_up_to(std::size_t length) const {
    lines shown;
    for (std::size_t i = 0; i < addresses.size() && ends[i] <= length; ++i)
      shown.push_back("  " + addresses[i]);
    return shown;
  }
  lines listed_up_to(std::size_t length) const {
    lines listed;
    for (std::size_t i = 0; i < addresses.size() && ends[i] <= length; ++i)
      listed.push_back(addresses[i]);
    std::sort(listed.begin(), listed.end());
    return listed;
  }
};

lines joined(lines first, const lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const lines closing = {"", "Outputting list of emails to STDIO now:"};

// Runs in the temporary folder, so that names read as they do on a
// command line typed there.
class changing_file : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = fs::current_path();
    fs::current_path(folder.path());
  }
  void TearDown() override { fs::current_path(before_); }

  int run_with(const lines& arguments, input_files& files) {
    return run(arguments, {files, screen, out});
  }

  temp_folder folder;
  kept_display screen;
  kept_output out;

 private:
  fs::path before_;
};

TEST_F(changing_file, a_file_that_grows_is_read_as_far_as_its_size_at_open) {
  address_file file;
  file.fill("first", 3 * mib);  // three blocks, addresses in every one
  const fs::path path = folder.write("grows.txt", file.bytes);
  address_file added;
  added.fill("added", 2 * mib);
  changing_files files("grows.txt", [&] { return change_file(path, -1, added.bytes, false); });
  EXPECT_EQ(run_with({"grows.txt"}, files), exit_ok);
  EXPECT_TRUE(files.changed);
  EXPECT_EQ(fs::file_size(path), file.bytes.size() + added.bytes.size());
  const std::string progress = "Scanning grows.txt (" + grouped(file.bytes.size()) + " bytes)";
  EXPECT_TRUE(screen.shown ==
              joined(banner, joined(joined({progress}, file.shown_up_to(file.bytes.size())),
                                    closing)));
  EXPECT_TRUE(out.written == file.listed_up_to(file.bytes.size()));
}

TEST_F(changing_file, a_file_that_shrinks_is_read_as_far_as_it_goes) {
  address_file file;
  file.fill("kept", 8 * mib);
  const fs::path path = folder.write("shrinks.txt", file.bytes);
  folder.write("later.txt", "later@example.com");
  // Cut at a line's end well past the first block, and in the middle of one.
  const std::size_t cut = *std::lower_bound(file.ends.begin(), file.ends.end(), 11 * mib / 2);
  changing_files files("shrinks.txt", [&] {
    return change_file(path, static_cast<std::int64_t>(cut), "", true);
  });
  EXPECT_EQ(run_with({"shrinks.txt", "later.txt"}, files), exit_ok);
  EXPECT_TRUE(files.changed);
  EXPECT_EQ(fs::file_size(path), cut);
  const std::string progress = "Scanning shrinks.txt (" + grouped(file.bytes.size()) + " bytes)";
  EXPECT_TRUE(screen.shown ==
              joined(banner, joined(joined({progress}, file.shown_up_to(cut)),
                                    joined({"Scanning later.txt (17 bytes)", "  later@example.com"},
                                           closing))));
  EXPECT_TRUE(out.written == joined(file.listed_up_to(cut), {"later@example.com"}));
}

TEST_F(changing_file, a_long_run_changed_before_it_is_read_again_ends_its_file) {
  // Nearly a block of addresses, then a run of address bytes longer than a
  // block's headroom: it is followed, not kept, and read again once it has
  // ended. A byte of the run's start, in the first block and so read
  // already, changes before the second block is read.
  address_file file;
  file.fill("first", mib - 4096);
  const std::size_t run_start = file.bytes.size();
  file.bytes += std::string(4 * mib, 'x') + "@example.com\n";
  file.fill("after", file.bytes.size() + 100'000);
  const fs::path path = folder.write("long.txt", file.bytes);
  changing_files files("long.txt", [&] {
    return change_file(path, static_cast<std::int64_t>(run_start + 1000), " ", false);
  });
  EXPECT_EQ(run_with({"long.txt"}, files), exit_incomplete);
  EXPECT_TRUE(files.changed);
  const std::string progress = "Scanning long.txt (" + grouped(file.bytes.size()) + " bytes)";
  EXPECT_TRUE(screen.shown ==
              joined(banner,
                     joined(joined({progress}, file.shown_up_to(run_start)),
                            joined({"warning: could not read long.txt: the file changed while it "
                                    "was read"},
                                   closing))));
  EXPECT_TRUE(out.written == file.listed_up_to(run_start));
}

TEST_F(changing_file, no_thread_is_kept_to_wait_for_the_disk) {
  // Every read goes through the system's cache: while a file is read, the
  // run has one thread besides its own, the worker.
  address_file file;
  file.fill("a", 2 * mib);
  folder.write("two-blocks.txt", file.bytes);
  changing_files files("two-blocks.txt", [] { return true; });
  EXPECT_FALSE(files.any_read_may_wait());
  const std::size_t before = changing_files::threads_of_this_process();
  ASSERT_GT(before, 0u);
  EXPECT_EQ(run_with({"two-blocks.txt"}, files), exit_ok);
  EXPECT_GE(files.reads, 2u);
  EXPECT_EQ(files.threads, before + 1);
  EXPECT_TRUE(out.written == file.listed_up_to(file.bytes.size()));
}

}  // namespace
}  // namespace addrsieve
