#include "app/block_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

// Bytes read per block: large enough that the calls cost little, small
// enough that a block is still in the processor's cache when it is scanned.
constexpr std::size_t block_size = std::size_t{1} << 20;
// Room in front of each block for the bytes kept from the last window.
constexpr std::size_t headroom = block_reader::max_kept;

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

io_status block_reader::read_at(std::uint64_t offset, char* into, std::size_t count,
                                std::size_t& got) {
  // The file is shared with the block being read ahead: let that read end
  // first. Its result waits for finish_read.
  if (threaded_ && in_flight_) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return result_ready_; });
  }
  return files_.read_at(offset, into, count, got);
}

io_status block_reader::scan_file(std::uint64_t length, const window_scan& scan) {
  if (!make_blocks()) return no_memory();
  // However this ends, the next file may only be opened, and this one
  // closed, once no read into our blocks is under way.
  struct settle {
    block_reader& reader;
    ~settle() {
      if (reader.in_flight_) reader.finish_read();
    }
  } settle_on_exit{*this};

  std::uint64_t remaining = length;
  std::size_t kept = 0;
  const char* kept_at = nullptr;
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
    if (kept > 0) std::memcpy(fresh - kept, kept_at, kept);
    const std::string_view window(fresh - kept, kept + got);
    if (read.status.ok && !last) {
      want = std::min<std::uint64_t>(block_size, remaining);
      start_read(blocks_[1 - current] + headroom, want);
    }
    window_result scanned = scan(window, last);
    if (!scanned.status.ok) return std::move(scanned.status);
    if (!read.status.ok || last) return read.status;
    kept = window.size() - scanned.done;
    if (kept > headroom) return io_status::failure("a run of address bytes too long to hold");
    kept_at = window.data() + scanned.done;
    current = 1 - current;
  }
}

}  // namespace addrsieve
