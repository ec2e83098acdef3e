#include "app/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/spare_time.h"
#include "platform/files.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// An open file of the given bytes. A read whose range takes in the byte at
// fail_at fails, with nothing read.
class string_file final : public input_files {
 public:
  explicit string_file(std::string bytes, std::size_t fail_at = never,
                       std::size_t waits_below = 0)
      : bytes_(std::move(bytes)), fail_at_(fail_at), waits_below_(waits_below) {}

  // Each read_input's position and the thread it ran on.
  struct read_seen {
    std::size_t position;
    std::thread::id thread;
  };
  std::vector<read_seen> reads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // Waits up to 10 s for a file to be prepared; its path and the thread
  // that prepared it.
  std::pair<std::string, std::thread::id> prepared() {
    std::unique_lock<std::mutex> lock(mutex_);
    prepared_changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !prepared_.empty(); });
    return {prepared_, prepared_by_};
  }

  std::chrono::milliseconds first_read_takes{0};  // how long the read at 0 takes

  std::string first_match(std::string_view) override { return {}; }
  std::string next_match() override { return {}; }
  io_status search_status() override { return io_status::success(); }
  io_status exact_name_status() override { return io_status::success(); }
  bool exact_name_is_folder() override { return false; }
  char path_separator() const noexcept override { return '/'; }
  bool names_existing(std::string_view) override { return false; }
  bool unlisted_folder(std::string&, io_status&) override { return false; }
  bool input_is_standard_output() override { return false; }
  io_status open_input(std::string_view) override { return io_status::success(); }
  io_status open_standard_input() override { return io_status::success(); }
  io_status input_length(std::uint64_t& length) override {
    length = bytes_.size();
    return io_status::success();
  }
  // Reads that begin below waits_below may wait, as from a disk.
  bool read_may_wait(std::uint64_t) override { return position_ < waits_below_; }
  void prepare(std::string_view path, std::size_t) noexcept override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      prepared_.assign(path);
      prepared_by_ = std::this_thread::get_id();
    }
    prepared_changed_.notify_all();
  }
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back({position_, std::this_thread::get_id()});
    }
    // Time for the helpers to look for work while the read is under way.
    if (position_ == 0) std::this_thread::sleep_for(first_read_takes);
    const auto end =
        static_cast<std::size_t>(std::min<std::uint64_t>(position_ + count, bytes_.size()));
    if (fail_at_ >= position_ && fail_at_ < position_ + count) {
      got = 0;
      return io_status::failure("Input/output error");
    }
    got = end - position_;
    std::memcpy(into, bytes_.data() + position_, end - position_);
    position_ = end;
    return io_status::success();
  }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    got = std::min(count, bytes_.size() - from);
    std::memcpy(into, bytes_.data() + from, got);
    return io_status::success();
  }
  void close_input() override {}

 private:
  std::string bytes_;
  std::size_t fail_at_;
  std::size_t waits_below_;
  std::size_t position_ = 0;
  std::mutex mutex_;
  std::condition_variable prepared_changed_;
  std::vector<read_seen> reads_;
  std::string prepared_;
  std::thread::id prepared_by_;
};

// Lends its thread's spare time the way the list's worker does: the task
// runs there, a step at a time, whenever it may have work.
class spare_thread final : public spare_time {
 public:
  spare_thread() : thread_([this] { loop(); }) {}
  spare_thread(const spare_thread&) = delete;
  spare_thread& operator=(const spare_thread&) = delete;
  std::thread::id id() const { return thread_.get_id(); }
  ~spare_thread() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void lend(task work) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    task_ = std::move(work);
    waiting_ = static_cast<bool>(task_);
    changed_.notify_all();
  }
  void work_waiting() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (task_) waiting_ = true;
    changed_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || waiting_; });
      if (quit_) return;
      waiting_ = false;
      running_ = true;
      lock.unlock();
      const bool more = task_();
      lock.lock();
      running_ = false;
      waiting_ = waiting_ || more;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  task task_;
  bool waiting_ = false;
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// What a scan of the windows saw.
struct scanned {
  io_status status;
  std::string bytes;         // every new byte of every window, in order
  int windows = 0;
  int lasts = 0;             // windows flagged as the file's last
  bool kept_bytes_ok = true;  // each window began with the bytes left undone before it
};

// Which threads read ahead: none, one in its spare time, or that one and
// another for the reads that may wait for the disk (the first 7 bytes).
enum class helpers { none, spare, spare_and_disk };
constexpr helpers every_way[] = {helpers::none, helpers::spare, helpers::spare_and_disk};
constexpr std::size_t waiting_bytes = 7;

std::string named(helpers how) {
  return how == helpers::none ? "alone" : how == helpers::spare ? "helped" : "helped twice";
}

// Reads file (claimed to be length bytes long) in blocks of block bytes,
// leaving the last `keep` bytes of each window undone.
scanned scan(const std::string& file, std::uint64_t length, std::size_t block, std::size_t keep,
             helpers how, std::size_t fail_at = never) {
  string_file files(file, fail_at, waiting_bytes);
  spare_thread helper;
  spare_thread disk_helper;
  block_reader reader(files, system_memory(), how == helpers::none ? nullptr : &helper, block,
                      how == helpers::spare_and_disk ? &disk_helper : nullptr);
  scanned seen;
  std::string undone;
  seen.status = reader.scan_file(length, [&](std::string_view window, bool last) {
    ++seen.windows;
    seen.lasts += last ? 1 : 0;
    if (window.substr(0, undone.size()) != undone) seen.kept_bytes_ok = false;
    seen.bytes.append(window.substr(std::min(undone.size(), window.size())));
    const std::size_t done = window.size() - std::min(keep, window.size());
    undone.assign(window.substr(done));
    return window_result{done, io_status::success()};
  });
  return seen;
}

std::string file_of(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

TEST(block_reader, every_byte_once_in_order_whatever_the_block_size) {
  for (const helpers how : every_way) {
    for (const std::size_t block : {1u, 2u, 3u, 5u, 8u, 64u}) {
      for (std::size_t size = 0; size <= 20; ++size) {
        for (const std::size_t keep : {0u, 1u, 3u}) {
          SCOPED_TRACE(named(how) + ", block " + std::to_string(block) + ", size " +
                       std::to_string(size) + ", keep " + std::to_string(keep));
          const std::string file = file_of(size);
          const scanned seen = scan(file, size, block, keep, how);
          ASSERT_TRUE(seen.status.ok) << seen.status.reason;
          ASSERT_EQ(seen.bytes, file);
          ASSERT_TRUE(seen.kept_bytes_ok);
          ASSERT_EQ(seen.lasts, 1);
          ASSERT_EQ(seen.windows, std::max<int>(1, static_cast<int>((size + block - 1) / block)));
        }
      }
    }
  }
}

TEST(block_reader, a_file_that_changes_size_is_read_as_far_as_it_goes) {
  struct row {
    const char* what;
    std::size_t size;     // what the file holds when read
    std::uint64_t length;  // what its size was when opened
  };
  const row rows[] = {
      {"shrunk to nothing", 0, 10},   {"shrunk mid-block", 7, 20},
      {"shrunk to a block's end", 9, 20}, {"grown", 30, 10},
  };
  for (const helpers how : every_way) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + ", " + named(how));
      const std::string file = file_of(r.size);
      const scanned seen = scan(file, r.length, 3, 2, how);
      EXPECT_TRUE(seen.status.ok);
      EXPECT_EQ(seen.bytes, file.substr(0, static_cast<std::size_t>(r.length)));
      EXPECT_EQ(seen.lasts, 1);
    }
  }
}

TEST(block_reader, a_failing_read_ends_the_file_after_the_blocks_before_it) {
  for (const helpers how : every_way) {
    for (std::size_t fail_at = 0; fail_at < 20; ++fail_at) {
      SCOPED_TRACE("failing at " + std::to_string(fail_at) + ", " + named(how));
      const std::string file = file_of(20);
      const scanned seen = scan(file, 20, 3, 1, how, fail_at);
      EXPECT_FALSE(seen.status.ok);
      EXPECT_EQ(seen.status.reason, "Input/output error");
      EXPECT_EQ(seen.bytes, file.substr(0, fail_at / 3 * 3));
      EXPECT_EQ(seen.lasts, 0);  // the file never seemed to end
    }
  }
}

TEST(block_reader, reads_that_may_wait_are_the_disk_helpers_and_so_is_the_next_file) {
  const std::string file = file_of(40);
  string_file files(file, never, waiting_bytes);
  spare_thread helper;
  spare_thread disk_helper;
  std::string seen;
  std::pair<std::string, std::thread::id> prepared;
  {
    block_reader reader(files, system_memory(), &helper, 3, &disk_helper);
    reader.expect_next("next.eml");
    const io_status status = reader.scan_file(file.size(), [&](std::string_view window, bool last) {
      seen.append(window);
      // The file is read to its end: the next one is prepared meanwhile.
      if (last) prepared = files.prepared();
      return window_result{window.size(), io_status::success()};
    });
    ASSERT_TRUE(status.ok);
  }
  EXPECT_EQ(seen, file);
  EXPECT_EQ(prepared.first, "next.eml");
  EXPECT_EQ(prepared.second, disk_helper.id());
  // The scanning thread may read any block it needs before a helper does;
  // a helper reads only its own.
  for (const auto& read : files.reads()) {
    SCOPED_TRACE("the read at " + std::to_string(read.position));
    EXPECT_NE(read.thread, read.position < waiting_bytes ? helper.id() : disk_helper.id());
  }
}

// A helper that looks for work while the scanning thread reads a block
// itself finds none; once that read is done it must be told, so that the
// next block is read while this one is scanned, not only after it.
TEST(block_reader, the_block_after_one_the_scanner_read_is_read_by_a_helper_meanwhile) {
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "its reads may wait: the disk helper's" : "one helper");
    for (int run = 0; run < 3; ++run) {
      const std::string file = file_of(12);
      string_file files(file, never, disk ? file.size() : 0);
      files.first_read_takes = std::chrono::milliseconds(20);
      spare_thread helper;
      spare_thread disk_helper;
      const std::thread::id scanner = std::this_thread::get_id();
      bool second_read_by_helper = false;
      bool first_window = true;
      {
        block_reader reader(files, system_memory(), &helper, 3, disk ? &disk_helper : nullptr);
        const io_status status = reader.scan_file(file.size(), [&](std::string_view window, bool) {
          if (std::exchange(first_window, false)) {
            // The second block is read meanwhile, by a helper, while this
            // window waits for it (up to 5 s).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!second_read_by_helper && std::chrono::steady_clock::now() < give_up) {
              for (const auto& read : files.reads()) {
                if (read.position == 3 && read.thread != scanner) second_read_by_helper = true;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
          return window_result{window.size(), io_status::success()};
        });
        ASSERT_TRUE(status.ok);
      }
      EXPECT_TRUE(second_read_by_helper);
    }
  }
}

TEST(block_reader, more_left_undone_than_it_can_hold_ends_the_file) {
  const std::size_t block = block_reader::max_kept + 100;
  const std::string file = file_of(3 * block);
  const scanned seen = scan(file, file.size(), block, block_reader::max_kept + 1, helpers::none);
  EXPECT_FALSE(seen.status.ok);
  EXPECT_EQ(seen.status.reason, "a run of address bytes too long to hold");
  EXPECT_EQ(seen.windows, 1);
}

}  // namespace
}  // namespace addrsieve
