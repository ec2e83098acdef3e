#include "app/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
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
  explicit string_file(std::string bytes, std::size_t fail_at = never)
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}

  std::string first_match(std::string_view) override { return {}; }
  std::string next_match() override { return {}; }
  io_status search_status() override { return io_status::success(); }
  io_status exact_name_status() override { return io_status::success(); }
  bool unlisted_folder(std::string&, io_status&) override { return false; }
  bool input_is_standard_output() override { return false; }
  io_status open_input(std::string_view) override { return io_status::success(); }
  io_status open_standard_input() override { return io_status::success(); }
  io_status input_length(std::uint64_t& length) override {
    length = bytes_.size();
    return io_status::success();
  }
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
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
  std::size_t position_ = 0;
};

// Lends its thread's spare time the way the list's worker does: the task
// runs there, a step at a time, whenever it may have work.
class spare_thread final : public spare_time {
 public:
  spare_thread() : thread_([this] { loop(); }) {}
  spare_thread(const spare_thread&) = delete;
  spare_thread& operator=(const spare_thread&) = delete;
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

// Reads file (claimed to be length bytes long) in blocks of block bytes,
// leaving the last `keep` bytes of each window undone.
scanned scan(const std::string& file, std::uint64_t length, std::size_t block, std::size_t keep,
             bool helped, std::size_t fail_at = never) {
  string_file files(file, fail_at);
  spare_thread helper;
  block_reader reader(files, system_memory(), helped ? &helper : nullptr, block);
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
  for (const bool helped : {false, true}) {
    for (const std::size_t block : {1u, 2u, 3u, 5u, 8u, 64u}) {
      for (std::size_t size = 0; size <= 20; ++size) {
        for (const std::size_t keep : {0u, 1u, 3u}) {
          SCOPED_TRACE("helped " + std::to_string(helped) + ", block " + std::to_string(block) +
                       ", size " + std::to_string(size) + ", keep " + std::to_string(keep));
          const std::string file = file_of(size);
          const scanned seen = scan(file, size, block, keep, helped);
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
  for (const bool helped : {false, true}) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (helped ? ", helped" : ""));
      const std::string file = file_of(r.size);
      const scanned seen = scan(file, r.length, 3, 2, helped);
      EXPECT_TRUE(seen.status.ok);
      EXPECT_EQ(seen.bytes, file.substr(0, static_cast<std::size_t>(r.length)));
      EXPECT_EQ(seen.lasts, 1);
    }
  }
}

TEST(block_reader, a_failing_read_ends_the_file_after_the_blocks_before_it) {
  for (const bool helped : {false, true}) {
    for (std::size_t fail_at = 0; fail_at < 20; ++fail_at) {
      SCOPED_TRACE("failing at " + std::to_string(fail_at) + (helped ? ", helped" : ""));
      const std::string file = file_of(20);
      const scanned seen = scan(file, 20, 3, 1, helped, fail_at);
      EXPECT_FALSE(seen.status.ok);
      EXPECT_EQ(seen.status.reason, "Input/output error");
      EXPECT_EQ(seen.bytes, file.substr(0, fail_at / 3 * 3));
      EXPECT_EQ(seen.lasts, 0);  // the file never seemed to end
    }
  }
}

TEST(block_reader, more_left_undone_than_it_can_hold_ends_the_file) {
  const std::size_t block = block_reader::max_kept + 100;
  const std::string file = file_of(3 * block);
  const scanned seen = scan(file, file.size(), block, block_reader::max_kept + 1, false);
  EXPECT_FALSE(seen.status.ok);
  EXPECT_EQ(seen.status.reason, "a run of address bytes too long to hold");
  EXPECT_EQ(seen.windows, 1);
}

}  // namespace
}  // namespace addrsieve
