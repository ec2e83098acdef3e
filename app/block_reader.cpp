#include "app/block_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

// Bytes read per block: large enough that the calls cost little, small
// enough that a block is still in the processor's cache when it is scanned.
constexpr std::size_t block_size = std::size_t{1} << 20;
// Room in front of each block for the bytes kept from the last window: a
// run of address bytes cut by the block's end is seldom longer.
constexpr std::size_t headroom = std::size_t{64} << 10;

io_status no_memory() { return io_status::failure("not enough memory to read the file"); }

}  // namespace

block_reader::block_reader(input_files& files, memory& mem) : files_(files), memory_(mem) {
  try {
    worker_ = std::thread([this] { work(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No second thread to be had: every read is done when it is asked for.
  }
}

block_reader::~block_reader() {
  if (threaded_) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  for (char* block : blocks_) memory_.release(block);
  memory_.release(long_run_);
}

void block_reader::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return job_waiting_ || quit_; });
    if (quit_) return;
    job_waiting_ = false;
    char* const into = job_into_;
    const std::uint64_t count = job_count_;
    lock.unlock();
    read_result result;
    result.status = files_.read_input(into, count, result.got);
    lock.lock();
    result_ = std::move(result);
    result_ready_ = true;
    done_.notify_one();
  }
}

void block_reader::start_read(char* into, std::uint64_t count) {
  in_flight_ = true;
  if (!threaded_) {
    result_ = {};
    result_.status = files_.read_input(into, count, result_.got);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_into_ = into;
    job_count_ = count;
    job_waiting_ = true;
  }
  wake_.notify_one();
}

block_reader::read_result block_reader::finish_read() {
  in_flight_ = false;
  if (!threaded_) return std::move(result_);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return result_ready_; });
  result_ready_ = false;
  return std::move(result_);
}

bool block_reader::make_blocks() {
  for (char*& block : blocks_) {
    if (block == nullptr) {
      block = static_cast<char*>(memory_.allocate(headroom + block_size));
    }
    if (block == nullptr) return false;
  }
  return true;
}

bool block_reader::make_long_room(std::size_t bytes) {
  if (bytes <= long_capacity_) return true;
  std::size_t capacity = std::max(long_capacity_, block_size);
  while (capacity < bytes) {
    if (capacity > std::numeric_limits<std::size_t>::max() / 2) return false;
    capacity *= 2;
  }
  // A resize: the system can often move a large block's pages instead of
  // copying its bytes. The kept bytes are at its front already.
  void* grown = memory_.reallocate(long_run_, capacity);
  if (grown == nullptr) return false;
  long_run_ = static_cast<char*>(grown);
  long_capacity_ = capacity;
  return true;
}

io_status block_reader::scan_file(std::uint64_t length, const window_scan& scan) {
  if (!make_blocks()) return no_memory();
  // However this ends, the next file may only be opened, and this one
  // closed, once no read into our blocks is under way. A long-run buffer
  // is given back: the list may need the memory more than the next file.
  struct settle {
    block_reader& reader;
    ~settle() {
      if (reader.in_flight_) reader.finish_read();
      reader.memory_.release(reader.long_run_);
      reader.long_run_ = nullptr;
      reader.long_capacity_ = 0;
    }
  } settle_on_exit{*this};

  std::uint64_t remaining = length;
  std::size_t kept = 0;
  const char* kept_at = nullptr;
  bool kept_in_long_run = false;  // kept_at points into long_run_
  int current = 0;
  std::uint64_t want = std::min<std::uint64_t>(block_size, remaining);
  if (want > 0) start_read(blocks_[current] + headroom, want);
  for (;;) {
    read_result read = want > 0 ? finish_read() : read_result{};
    remaining -= read.got;
    const bool last = read.status.ok && (read.got < want || remaining == 0);
    char* const fresh = blocks_[current] + headroom;
    const auto got = static_cast<std::size_t>(read.got);

    // The window: the kept bytes, then the new ones. Both must be in
    // place before the other block, which may hold the kept bytes, is
    // given to the next read.
    std::string_view window;
    if (kept <= headroom) {
      if (kept > 0) std::memcpy(fresh - kept, kept_at, kept);
      window = {fresh - kept, kept + got};
    } else {
      // A run longer than the headroom: gather it in the long-run buffer,
      // where it is copied once and then only added to.
      if (kept_in_long_run && kept_at != long_run_) std::memmove(long_run_, kept_at, kept);
      if (kept > std::numeric_limits<std::size_t>::max() - got ||
          !make_long_room(kept + got)) {
        return no_memory();
      }
      if (!kept_in_long_run) std::memcpy(long_run_, kept_at, kept);
      std::memcpy(long_run_ + kept, fresh, got);
      window = {long_run_, kept + got};
    }
    if (read.status.ok && !last) {
      want = std::min<std::uint64_t>(block_size, remaining);
      start_read(blocks_[1 - current] + headroom, want);
    }
    const std::size_t done = scan(window, last);
    if (!read.status.ok || last) return read.status;
    kept = window.size() - done;
    kept_at = window.data() + done;
    kept_in_long_run = window.data() == long_run_;
    current = 1 - current;
  }
}

}  // namespace addrsieve
