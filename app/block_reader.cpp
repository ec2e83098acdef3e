#include "app/block_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "app/spare_time.h"
#include "platform/files.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

// Room in front of each block for the bytes kept from the last window.
constexpr std::size_t headroom = block_reader::max_kept;
static_assert(headroom % read_alignment == 0, "a block's own bytes start aligned");

io_status no_memory() { return io_status::failure("not enough memory to read the file"); }

// A read's outcome; a failure whose explanation could not be had for lack
// of memory is explained as that.
io_status explained(const io_status& read) {
  return read.ok || !read.reason.empty() ? read : no_memory();
}

}  // namespace

block_reader::block_reader(input_reader& files, memory& mem, spare_time* helper,
                           std::size_t block_size, spare_time* disk_helper)
    : files_(files),
      memory_(mem),
      helper_(helper),
      disk_helper_(disk_helper),
      block_size_(std::max<std::size_t>(block_size, 1)) {
  for (spare_time* each : {helper_, disk_helper_}) {
    if (each != nullptr) each->lend([this, each] { return read_ahead(each); });
  }
}

block_reader::~block_reader() {
  for (spare_time* each : {helper_, disk_helper_}) {
    if (each != nullptr) each->lend({});
  }
  for (block& each : blocks_) memory_.release(each.allocation);
}

bool block_reader::may_read() const noexcept {
  return reading_ && !ended_ && !in_flight_ && pauses_ == 0 && free_ > 0;
}

void block_reader::fill_next(std::unique_lock<std::mutex>& lock) {
  block& into = blocks_[next_in_];
  const std::uint64_t want = std::min<std::uint64_t>(block_size_, to_read_);
  to_read_ -= want;
  --free_;
  in_flight_ = true;
  lock.unlock();
  std::uint64_t got = 0;
  io_status status;
  try {
    status = files_.read_input(into.memory + headroom, want, got);
  } catch (const std::bad_alloc&) {
    // Only the explanation of a failed read takes memory: the read failed
    // all the same, and the scan ends with "not enough memory".
    status.ok = false;
  }
  lock.lock();
  in_flight_ = false;
  into.got = got;
  into.ends_file = got < want || to_read_ == 0;
  ended_ = into.ends_file || !status.ok;
  into.status = std::move(status);
  next_in_ = (next_in_ + 1) % block_count;
  // Hand-over: counted as filled, under mutex_, the block is the scanning
  // thread's to take.
  ++filled_;
}

bool block_reader::reads_next(const spare_time* helper) {
  if (disk_helper_ == nullptr || helper_ == nullptr) return true;
  const bool waits = files_.read_may_wait(std::min<std::uint64_t>(block_size_, to_read_));
  return waits == (helper == disk_helper_);
}

void block_reader::wake_helpers() {
  for (spare_time* each : {helper_, disk_helper_}) {
    if (each != nullptr) each->work_waiting();
  }
}

bool block_reader::read_ahead(const spare_time* helper) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!may_read()) {
    // The file is read to its end: the next one may be started on, by the
    // helper that waits for the disk, if there is one.
    const bool prepares = disk_helper_ == nullptr || helper == disk_helper_;
    if (!prepares || !reading_ || !ended_ || next_path_.empty()) return false;
    const std::string path = std::move(next_path_);
    next_path_.clear();
    lock.unlock();
    files_.prepare(path, block_size_);
    return true;
  }
  if (read_here_ || !reads_next(helper)) return false;
  fill_next(lock);
  lock.unlock();
  // The scanner may wait for this block, or a read at an offset for the
  // read to end; the next read may be the other helper's.
  done_.notify_all();
  wake_helpers();
  return true;
}

void block_reader::expect_next(std::string_view path) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  try {
    next_path_.assign(path);
  } catch (const std::bad_alloc&) {
    next_path_.clear();
  }
}

void block_reader::start_file(std::uint64_t length, bool read_here) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    to_read_ = length;
    next_in_ = 0;
    next_out_ = 0;
    filled_ = 0;
    free_ = block_count;
    ended_ = length == 0;
    reading_ = true;
    read_here_ = read_here;
  }
  if (!read_here) wake_helpers();
}

void block_reader::end_file() {
  std::unique_lock<std::mutex> lock(mutex_);
  reading_ = false;
  // The blocks may be given to the next file, and this one closed, only
  // once no read into them is under way.
  done_.wait(lock, [this] { return !in_flight_; });
}

block_reader::block& block_reader::take_next() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool read_here = false;
  while (filled_ == 0) {
    if (may_read()) {
      fill_next(lock);
      read_here = true;
    } else {
      done_.wait(lock);
    }
  }
  block& next = blocks_[next_out_];
  // Hand-over: the block is this thread's until give_back.
  --filled_;
  next_out_ = (next_out_ + 1) % block_count;
  const bool more = read_here && may_read() && !read_here_;
  lock.unlock();
  // A helper that looked for a read while this thread's was under way
  // found none to start and waits to be told: the next block is read now,
  // while this one is scanned, not only once a block comes back.
  if (more) wake_helpers();
  return next;
}

void block_reader::give_back() {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Hand-over: counted as free, under mutex_, the block is the reading
    // thread's to fill.
    ++free_;
    wake = !read_here_;
  }
  if (wake) wake_helpers();
}

bool block_reader::make_blocks() {
  for (block& each : blocks_) {
    if (each.allocation == nullptr) {
      each.allocation = memory_.allocate(headroom + block_size_ + read_alignment);
      if (each.allocation == nullptr) return false;
      const auto at = reinterpret_cast<std::uintptr_t>(each.allocation);
      each.memory = static_cast<char*>(each.allocation) +
                    (read_alignment - at % read_alignment) % read_alignment;
    }
  }
  return true;
}

io_status block_reader::read_at(std::uint64_t offset, char* into, std::size_t count,
                                std::size_t& got) {
  // The file is shared with the reading in blocks: no read of it may be
  // under way, nor start, until this one is done.
  struct pause {
    block_reader& reader;
    explicit pause(block_reader& paused) : reader(paused) {
      std::unique_lock<std::mutex> lock(reader.mutex_);
      ++reader.pauses_;
      reader.done_.wait(lock, [this] { return !reader.in_flight_; });
    }
    pause(const pause&) = delete;
    pause& operator=(const pause&) = delete;
    ~pause() {
      {
        const std::lock_guard<std::mutex> lock(reader.mutex_);
        --reader.pauses_;
      }
      // Reading may go on, on whichever thread is waiting to.
      reader.done_.notify_all();
      reader.wake_helpers();
    }
  } paused(*this);
  return files_.read_at(offset, into, count, got);
}

io_status block_reader::scan_file(std::uint64_t length, const window_scan& scan,
                                  bool read_here) {
  if (!make_blocks()) return no_memory();
  start_file(length, read_here);
  // However this ends, the reading stops before the file is closed.
  struct stop_reading {
    block_reader& reader;
    ~stop_reading() { reader.end_file(); }
  } stop_on_exit{*this};

  // An empty file has no block to read: its one window is empty.
  if (length == 0) return scan({}, true).status;
  std::size_t kept = 0;
  const char* kept_at = nullptr;
  // More kept bytes than the room in front of a block, from a source that
  // cannot be read again: they and the blocks after them gather here until
  // few enough are kept again (a run of address bytes as long as it is).
  std::string long_run;
  bool in_long_run = false;
  for (bool first = true;; first = false) {
    const block& read = take_next();
    const bool last = read.status.ok && read.ends_file;
    char* const fresh = read.memory + headroom;
    const auto got = static_cast<std::size_t>(read.got);

    // The window: the kept bytes, then the new ones. The block they were
    // kept in goes back for reading only once they are copied.
    std::string_view window;
    if (in_long_run) {
      try {
        long_run.append(fresh, got);
      } catch (const std::bad_alloc&) {
        if (!first) give_back();
        return no_memory();
      }
      window = long_run;
    } else {
      if (kept > 0) std::memcpy(fresh - kept, kept_at, kept);
      window = std::string_view(fresh - kept, kept + got);
      // Out of a long run: its last bytes are copied, its memory goes.
      if (!long_run.empty()) std::string().swap(long_run);
    }
    if (!first) give_back();
    window_result scanned = scan(window, last);
    if (!scanned.status.ok) return std::move(scanned.status);
    if (!read.status.ok || last) return explained(read.status);
    kept = window.size() - scanned.done;
    kept_at = window.data() + scanned.done;
    in_long_run = kept > headroom;
    if (!in_long_run) continue;
    if (length != unknown_length || kept > max_kept_once) {
      return io_status::failure("a run of address bytes too long to hold");
    }
    try {
      if (window.data() == long_run.data()) {
        long_run.erase(0, scanned.done);
      } else {
        long_run.assign(kept_at, kept);
      }
    } catch (const std::bad_alloc&) {
      return no_memory();
    }
  }
}

}  // namespace addrsieve
