// End-to-end runs of the real binary on files that change under it: one
// that grows or shrinks while it is read, one whose long run of address
// bytes changes before it is read again, one that becomes a FIFO between
// the folder's listing and its opening, a tree's folder renamed or
// swapped for a link between its listing and its entering; and runs over
// two million distinct addresses and over long runs of address bytes, with
// their peak memory measured.
//
// The changes are made at a known point of the run, not by racing it: the
// display goes to a pseudo-terminal that the test stops draining once the
// progress line of a file with a megabyte of addresses in its first block
// has arrived. The tool then waits in its next display write, inside that
// first block, with at most the next three blocks read ahead, until the
// test has made its change and drains the terminal again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_texts.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using addrsieve::testing_support::banner;
using addrsieve::testing_support::read_file;
using addrsieve::testing_support::temp_folder;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t mib = std::size_t{1} << 20;

// One run of the tool: standard output to a file outside the scanned
// folder, the display to a pseudo-terminal (or nowhere).
class tool_run {
 public:
  // input, when given, becomes the tool's standard input (else /dev/null).
  tool_run(const std::vector<std::string>& arguments, const fs::path& folder, bool with_display,
           int time_limit_seconds = 60, int input = -1)
      : out_file_(output_folder_.path() / "stdout"),
        deadline_(clock_type::now() + std::chrono::seconds(time_limit_seconds)) {
    termios raw{};
    cfmakeraw(&raw);
    int slave = -1;
    if (with_display && openpty(&master_, &slave, nullptr, &raw, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
    }
    child_ = fork();
    if (child_ == 0) {
      const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
      const int out = open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = with_display ? slave : open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          chdir(folder.c_str()) != 0) {
        _exit(126);
      }
      std::vector<char*> argv{const_cast<char*>(ADDRSIEVE_BINARY)};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (slave >= 0) close(slave);
  }
  tool_run(const tool_run&) = delete;
  tool_run& operator=(const tool_run&) = delete;
  ~tool_run() {
    if (!exited_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads the display until it holds text; stops reading there. A pause in
  // the display (a loaded machine, a sanitizer build) is waited out until
  // the deadline or the tool's end.
  bool read_until(const std::string& text) {
    while (display_.find(text) == std::string::npos) {
      if (read_display()) continue;
      if (exited_ || clock_type::now() > deadline_) {
        ADD_FAILURE() << "the display never showed " << text;
        return false;
      }
    }
    return true;
  }

  // Drains the display until the tool has ended; returns its exit code.
  int finish() {
    while (!exited_) {
      if (master_ < 0 || !read_display()) {
        wait_a_little();
      }
      if (clock_type::now() > deadline_) {
        ADD_FAILURE() << "the run did not end in time";
        return -1;
      }
    }
    // What is still in the terminal once the tool has gone.
    while (master_ >= 0 && read_display()) {
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  // Waits until the tool has read at least `bytes` (of every file it has
  // read, as the system counts them); false when that never happens.
  bool wait_until_read(std::uint64_t bytes) {
    while (bytes_read() < bytes) {
      reap();
      if (exited_ || clock_type::now() > deadline_) {
        ADD_FAILURE() << "the tool never read " << bytes << " bytes";
        return false;
      }
      poll(nullptr, 0, 20);
    }
    return true;
  }

  const std::string& display() const { return display_; }
  std::string out() const { return read_file(out_file_); }
  // The child's peak resident set in bytes, once it has ended.
  long peak_rss_bytes() const { return usage_.ru_maxrss * 1024L; }

 private:
  // Reads what the display has; false when it has nothing (yet) to give.
  bool read_display() {
    reap();
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) return false;
    char chunk[65536];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;
    display_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::uint64_t bytes_read() const {
    std::ifstream io("/proc/" + std::to_string(child_) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
      if (name == "rchar:") return value;
    }
    return 0;
  }
  void wait_a_little() {
    reap();
    if (!exited_) poll(nullptr, 0, 20);
  }
  void reap() {
    if (!exited_ && wait4(child_, &status_, WNOHANG, &usage_) == child_) exited_ = true;
  }

  temp_folder output_folder_;
  fs::path out_file_;
  clock_type::time_point deadline_;
  int master_ = -1;
  pid_t child_ = -1;
  bool exited_ = false;
  int status_ = 0;
  rusage usage_{};
  std::string display_;
};

std::string grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string display_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A file's bytes: one address a line, "PREFIX<n>@example.com", until at
// least size bytes; its addresses in order.
struct address_file {
  std::string bytes;
  std::vector<std::string> addresses;
  std::vector<std::size_t> ends;  // where each line ends

  void fill(const std::string& prefix, std::size_t size) {
    for (std::size_t n = addresses.size(); bytes.size() < size; ++n) {
      addresses.push_back(prefix + std::to_string(n) + "@example.com");
      bytes += addresses.back() + "\n";
      ends.push_back(bytes.size());
    }
  }
  // The display lines of the addresses in the first `length` bytes.
  std::vector<std::string> shown_up_to(std::size_t length) const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < addresses.size() && ends[i] <= length; ++i)
      lines.push_back("  " + addresses[i]);
    return lines;
  }
  std::string listed_up_to(std::size_t length) const {
    std::vector<std::string> sorted;
    for (std::size_t i = 0; i < addresses.size() && ends[i] <= length; ++i)
      sorted.push_back(addresses[i]);
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (const auto& address : sorted) list += address + "\r\n";
    return list;
  }
};

std::string after_banner(const std::vector<std::string>& lines) {
  return display_lines(banner) + display_lines(lines);
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(changing_files, a_file_that_grows_is_read_as_far_as_its_size_at_open) {
  temp_folder folder;
  address_file file;
  file.fill("first", 3 * mib);  // three blocks, addresses in every one
  const fs::path path = folder.write("grows.txt", file.bytes);
  const std::size_t size_at_open = file.bytes.size();

  tool_run run({"grows.txt"}, folder.path(), true);
  const std::string progress = "Scanning grows.txt (" + grouped(size_at_open) + " bytes)";
  ASSERT_TRUE(run.read_until(progress));
  address_file added;
  added.fill("added", 2 * mib);
  {
    std::ofstream more(path, std::ios::binary | std::ios::app);
    more << added.bytes;
  }
  ASSERT_EQ(fs::file_size(path), size_at_open + added.bytes.size());
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(run.display() ==
              after_banner(joined(joined({progress}, file.shown_up_to(size_at_open)),
                                  {"", "Outputting list of emails to STDIO now:"})));
  EXPECT_TRUE(run.out() == file.listed_up_to(size_at_open));
}

TEST(changing_files, a_file_that_shrinks_is_read_as_far_as_it_goes) {
  temp_folder folder;
  address_file file;
  file.fill("kept", 8 * mib);
  const fs::path path = folder.write("shrinks.txt", file.bytes);
  folder.write("later.txt", "later@example.com");
  // Cut at a line's end past the four blocks that can be read already.
  const std::size_t cut = *std::lower_bound(file.ends.begin(), file.ends.end(), 11 * mib / 2);

  tool_run run({"shrinks.txt", "later.txt"}, folder.path(), true);
  const std::string progress = "Scanning shrinks.txt (" + grouped(file.bytes.size()) + " bytes)";
  ASSERT_TRUE(run.read_until(progress));
  fs::resize_file(path, cut);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(run.display() ==
              after_banner(joined(joined({progress}, file.shown_up_to(cut)),
                                  {"Scanning later.txt (17 bytes)", "  later@example.com", "",
                                   "Outputting list of emails to STDIO now:"})));
  EXPECT_TRUE(run.out() == file.listed_up_to(cut) + "later@example.com\r\n");
}

TEST(changing_files, a_long_run_changed_before_it_is_read_again_ends_its_file) {
  // Nearly a block of addresses, then a run of address bytes longer than a
  // block's headroom: it is followed, not kept, and read again once it has
  // ended. The tool holds in the first block, its queue of addresses to
  // show full; the test changes a byte of the run's start, which is in that
  // block and so read already, and lets it go on.
  temp_folder folder;
  address_file file;
  file.fill("first", mib - 4096);
  const std::size_t run_start = file.bytes.size();
  file.bytes += std::string(4 * mib, 'x') + "@example.com\n";
  file.fill("after", file.bytes.size() + 100'000);
  const fs::path path = folder.write("long.txt", file.bytes);

  tool_run run({"long.txt"}, folder.path(), true);
  const std::string progress = "Scanning long.txt (" + grouped(file.bytes.size()) + " bytes)";
  ASSERT_TRUE(run.read_until(progress));
  // The first block read: nothing else the tool reads comes near a megabyte.
  ASSERT_TRUE(run.wait_until_read(mib));
  {
    std::fstream change(path, std::ios::binary | std::ios::in | std::ios::out);
    change.seekp(static_cast<std::streamoff>(run_start + 1000));
    change << ' ';
  }
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(run.display() ==
              after_banner(joined(joined({progress}, file.shown_up_to(run_start)),
                                  {"warning: could not read long.txt: the file changed while it "
                                   "was read",
                                   "", "Outputting list of emails to STDIO now:"})))
      << run.display().substr(std::min(run.display().size(), run_start));
  EXPECT_TRUE(run.out() == file.listed_up_to(run_start));
}

TEST(changing_files, a_file_replaced_by_a_fifo_after_the_listing_is_never_waited_for) {
  temp_folder folder;
  // The folder's listing order decides which file is scanned first: it
  // gets the megabyte of addresses that holds the run, the next one turns
  // into a FIFO meanwhile, the last one must still be read.
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) folder.write(name, "");
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    order.push_back(entry.path().filename().string());
  ASSERT_EQ(order.size(), 3u);
  address_file first;
  first.fill("first", 3 * mib / 2);
  folder.write(order[0], first.bytes);
  folder.write(order[1], "replaced@example.com");
  folder.write(order[2], "last@example.com");

  tool_run run({"*.txt"}, folder.path(), true);
  const std::string progress =
      "Scanning " + order[0] + " (" + grouped(first.bytes.size()) + " bytes)";
  ASSERT_TRUE(run.read_until(progress));
  const fs::path fifo = folder.path() / order[1];
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(run.display() ==
              after_banner(joined(joined({progress}, first.shown_up_to(first.bytes.size())),
                                  {"Scanning " + order[1] + " (0 bytes)",
                                   "warning: could not read " + order[1] + ": not a regular file",
                                   "Scanning " + order[2] + " (16 bytes)", "  last@example.com", "",
                                   "Outputting list of emails to STDIO now:"})))
      << run.display().substr(std::min(run.display().size(), first.bytes.size()));
  EXPECT_TRUE(run.out() == first.listed_up_to(first.bytes.size()) + "last@example.com\r\n");
}

TEST(changing_files, a_tree_folder_renamed_or_swapped_for_a_link_is_named_not_entered) {
  // The tree holds a file with a megabyte of addresses, read first, and two
  // folders. Before that file is read, the search has found the next name:
  // it has listed both folders and entered the first one listed. The
  // other one changes while the tool waits in the first file, and is then
  // named, not read.
  struct row {
    const char* change;
    const char* reason;
  };
  for (const row r : {row{"renamed", "No such file or directory"},
                      row{"swapped for a link", "Not a directory"}}) {
    SCOPED_TRACE(r.change);
    temp_folder folder;
    address_file first;
    first.fill("first", 3 * mib / 2);
    folder.write("tree/big.txt", first.bytes);
    folder.write("tree/a/x.txt", "a@example.com");
    folder.write("tree/b/x.txt", "b@example.com");
    folder.write("outside/x.txt", "outside@example.com");
    std::vector<std::string> order;
    for (const auto& entry : fs::directory_iterator(folder.path() / "tree")) {
      if (entry.is_directory()) order.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(order.size(), 2u);

    tool_run run({"tree/**"}, folder.path(), true);
    const std::string progress = "Scanning big.txt (" + grouped(first.bytes.size()) + " bytes)";
    ASSERT_TRUE(run.read_until(progress));
    const fs::path changed = folder.path() / "tree" / order[1];
    fs::rename(changed, folder.path() / "moved");
    if (std::string_view(r.change) == "swapped for a link") {
      fs::create_directory_symlink(folder.path() / "outside", changed);
    }
    EXPECT_EQ(run.finish(), 2);
    const std::string entered = order[0] + "@example.com";
    EXPECT_TRUE(run.display() ==
                after_banner(joined(joined({progress}, first.shown_up_to(first.bytes.size())),
                                    {"Scanning " + order[0] + "/x.txt (13 bytes)", "  " + entered,
                                     "warning: could not read tree/" + order[1] + "/: " + r.reason,
                                     "", "Outputting list of emails to STDIO now:"})))
        << run.display().substr(std::min(run.display().size(), first.bytes.size()));
    std::vector<std::string> listed = first.addresses;
    listed.push_back(entered);
    std::sort(listed.begin(), listed.end());
    std::string list;
    for (const std::string& address : listed) list += address + "\r\n";
    EXPECT_TRUE(run.out() == list);
  }
}

// The n-th of two million distinct addresses, in an order far from sorted:
// n times a number prime to 2,000,003, which is prime, so that no two n
// give the same value.
std::string scattered_address(std::size_t n) {
  const std::size_t v = n * 7919 % 2'000'003;
  return "user" + std::to_string(v) + ".x@host" + std::to_string(v % 977) + ".example.org";
}

TEST(changing_files, two_million_distinct_addresses_all_listed_within_the_memory_bound) {
  constexpr std::size_t count = 2'000'000;
  temp_folder folder;
  // Written a piece at a time: the child starts as a copy of this process,
  // and its peak resident set would count this process's memory too.
  std::size_t address_bytes = 0;
  {
    std::ofstream file(folder.path() / "many.txt", std::ios::binary);
    std::string piece;
    for (std::size_t n = 0; n < count; ++n) {
      const std::string address = scattered_address(n);
      address_bytes += address.size();
      piece += address + ", ";
      if (piece.size() > 60'000 || n + 1 == count) {
        file << piece;
        piece.clear();
      }
    }
  }

  tool_run run({"many.txt"}, folder.path(), false, 600);
  EXPECT_EQ(run.finish(), 0);
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (std::size_t n = 0; n < count; ++n) addresses.push_back(scattered_address(n));
  std::sort(addresses.begin(), addresses.end());
  ASSERT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end())
      << "all distinct";
  std::string expected;
  expected.reserve(address_bytes + 2 * count);
  for (const auto& address : addresses) expected += address + "\r\n";
  EXPECT_TRUE(run.out() == expected)
      << run.out().size() << " bytes written, " << expected.size() << " expected";
  // Not measured under AddressSanitizer, which keeps memory of its own.
  if (!ADDRSIEVE_SANITIZED) {
    const auto bound = static_cast<long>(64 * mib + address_bytes * 5 / 2);
    EXPECT_LE(run.peak_rss_bytes(), bound) << "peak resident set against its bound";
    RecordProperty("peak_rss_bytes", std::to_string(run.peak_rss_bytes()));
    RecordProperty("bound_bytes", std::to_string(bound));
  }
}

TEST(changing_files, long_runs_of_address_bytes_are_not_held_whole) {
  // A run of address bytes is held in memory only while it is short: a
  // long one is followed, and read again from the file only when it turns
  // out to be an address.
  temp_folder folder;
  using runs = std::vector<std::pair<char, std::size_t>>;  // a byte, how many times
  const auto write_runs = [&](const char* name, const runs& bytes_runs, const std::string& tail) {
    std::ofstream file(folder.path() / name, std::ios::binary);
    for (const auto& [byte, length] : bytes_runs) {
      const std::string bytes(mib, byte);
      for (std::size_t done = 0; done < length; done += mib) file << bytes.substr(0, length - done);
    }
    file << tail;
  };
  write_runs("1.txt", {{'a', 96 * mib}}, " x@y.z\n");                  // never an "@"
  write_runs("2.txt", {{'q', 40 * mib}, {'@', 1}, {'r', 40 * mib}}, " ");  // no full stop after it
  write_runs("3.txt", {{'L', 4 * mib}}, "@Example.com\n");              // an address
  const std::size_t address_bytes = 5 + 4 * mib + 12;

  tool_run run({"*.txt"}, folder.path(), false);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(run.out() == std::string(4 * mib, 'l') + "@example.com\r\nx@y.z\r\n")
      << run.out().size() << " bytes written";
  if (!ADDRSIEVE_SANITIZED) {
    const auto bound = static_cast<long>(64 * mib + address_bytes * 5 / 2);
    EXPECT_LE(run.peak_rss_bytes(), bound) << "peak resident set against its bound";
    RecordProperty("peak_rss_bytes", std::to_string(run.peak_rss_bytes()));
  }
}

// Bytes laid out as pieces of text and long runs of one byte, made a
// piece at a time wherever they are asked for.
struct laid_out_bytes {
  struct piece {
    std::string text;         // these bytes, or
    char byte = 0;            // this one,
    std::uint64_t count = 0;  // this many times
  };
  std::vector<piece> pieces;

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const piece& each : pieces) total += each.text.empty() ? each.count : each.text.size();
    return total;
  }
  // Fills into with the count bytes from offset on.
  void fill(std::uint64_t offset, char* into, std::size_t count) const {
    std::uint64_t start = 0;
    for (const piece& each : pieces) {
      const std::uint64_t length = each.text.empty() ? each.count : each.text.size();
      const std::uint64_t from = std::max(offset, start);
      const std::uint64_t to = std::min(offset + count, start + length);
      if (from < to) {
        char* const out = into + (from - offset);
        const auto n = static_cast<std::size_t>(to - from);
        if (each.text.empty()) {
          std::memset(out, each.byte, n);
        } else {
          std::memcpy(out, each.text.data() + (from - start), n);
        }
      }
      start += length;
    }
  }
};

// Writes the bytes to a pipe from a process of its own, and returns the
// pipe's reading end: the test's own memory stays small, and the tool's
// child does not start as a copy of much of it.
int piped_bytes(const laid_out_bytes& bytes) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  if (fork() == 0) {
    close(ends[0]);
    std::string buffer(mib, '\0');
    const std::uint64_t total = bytes.size();
    for (std::uint64_t done = 0; done < total;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mib, total - done));
      bytes.fill(done, buffer.data(), count);
      for (std::size_t written = 0; written < count;) {
        const ssize_t n = write(ends[1], buffer.data() + written, count - written);
        if (n <= 0) _exit(1);
        written += static_cast<std::size_t>(n);
      }
      done += count;
    }
    _exit(0);
  }
  close(ends[1]);
  return ends[0];
}

// Compresses the bytes into one gzip member at path, a piece at a time.
bool write_gzip(const fs::path& path, const laid_out_bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  z_stream z{};
  // Runs of one byte compress best, and fastest, as runs.
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_RLE) != Z_OK) return false;
  std::string in(mib, '\0');
  std::string out(mib, '\0');
  const std::uint64_t total = bytes.size();
  for (std::uint64_t done = 0; done < total;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mib, total - done));
    bytes.fill(done, in.data(), count);
    done += count;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(count);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, done == total ? Z_FINISH : Z_NO_FLUSH);
      std::fwrite(out.data(), 1, out.size() - z.avail_out, file);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::fclose(file) == 0;
}

TEST(changing_files, sources_read_once_pass_over_runs_too_long_to_keep) {
  // A gzip bomb (a gigabyte of one run inflated from a few megabytes) and a
  // gigabyte-long run through a pipe: read once, they cannot be read again,
  // so a run longer than the allowance is passed over and memory stays
  // within the plain file's bound plus twice the allowance. The addresses
  // around it are listed; a run that would have been an address gets a
  // warning, one without an "@" goes silently.
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  constexpr std::size_t allowance = 16 * mib;
  using piece = laid_out_bytes::piece;
  // An address in form, far too long to keep.
  const std::vector<piece> long_address = {
      {"", 'r', gib / 2}, {"@"}, {"", 'd', gib / 2}, {".org"}};
  temp_folder folder;
  laid_out_bytes bomb{{{"x first@a.example.com "}}};
  bomb.pieces.insert(bomb.pieces.end(), long_address.begin(), long_address.end());
  bomb.pieces.push_back({" after@b.example.org\n"});
  ASSERT_TRUE(write_gzip(folder.path() / "bomb.gz", bomb));
  EXPECT_LT(fs::file_size(folder.path() / "bomb.gz"), 8 * mib);

  const long bound = static_cast<long>(64 * mib + 2 * allowance + 100 * 5 / 2);
  const std::string too_long = ": a run of address bytes longer than 16 MiB was passed over";
  {
    tool_run run({"/decode", "bomb.gz"}, folder.path(), true, 300);
    EXPECT_EQ(run.finish(), 2);
    EXPECT_EQ(run.out(), "after@b.example.org\r\nfirst@a.example.com\r\n");
    EXPECT_NE(run.display().find("  first@a.example.com\r\nwarning: bomb.gz" + too_long +
                                 "\r\n  after@b.example.org\r\n"),
              std::string::npos)
        << run.display();
    if (!ADDRSIEVE_SANITIZED) {
      EXPECT_LE(run.peak_rss_bytes(), bound) << "peak resident set against its bound";
      RecordProperty("gzip_bomb_peak_rss_bytes", std::to_string(run.peak_rss_bytes()));
    }
  }
  laid_out_bytes piped{{{"first@a.example.com "}}};
  piped.pieces.insert(piped.pieces.end(), long_address.begin(), long_address.end());
  piped.pieces.push_back({" between@c.example.net "});
  piped.pieces.push_back({"", 'n', gib / 2});
  piped.pieces.push_back({"\n"});
  const int input = piped_bytes(piped);
  ASSERT_GE(input, 0);
  tool_run run({"-"}, folder.path(), true, 300, input);
  close(input);
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.out(), "between@c.example.net\r\nfirst@a.example.com\r\n");
  EXPECT_NE(run.display().find("  first@a.example.com\r\nwarning: standard input" + too_long +
                               "\r\n  between@c.example.net\r\n\r\nOutputting"),
            std::string::npos)
      << run.display();
  if (!ADDRSIEVE_SANITIZED) {
    EXPECT_LE(run.peak_rss_bytes(), bound) << "peak resident set against its bound";
    RecordProperty("pipe_peak_rss_bytes", std::to_string(run.peak_rss_bytes()));
  }
  waitpid(-1, nullptr, 0);  // the writer
}

}  // namespace
