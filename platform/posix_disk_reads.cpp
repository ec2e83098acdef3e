#include "platform/posix_disk_reads.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix_errors.h"

namespace addrsieve {
namespace {

// cachestat(2), in Linux since 6.5: how many of a file's pages in a range
// are in the page cache. Its number is the same on every architecture; the
// C library has no wrapper for it yet.
constexpr long cachestat_call = 451;

struct cachestat_range {
  std::uint64_t offset;
  std::uint64_t length;
};

struct cachestat_counts {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recently_evicted;
};

// Cleared once the system turns out to lack cachestat, for the rest of the
// run: then every read goes through the cache, as it always did.
std::atomic<bool> cachestat_known{true};

bool is_aligned(std::uint64_t value) { return value % disk_reads::alignment == 0; }

}  // namespace

void disk_reads::start(int fd, std::string name, const struct stat& info) {
  forget();
  fd_ = fd;
  name_ = std::move(name);
  info_ = info;
  usable_ = cachestat_known.load(std::memory_order_relaxed);
}

void disk_reads::forget() noexcept {
  if (direct_fd_ >= 0) ::close(direct_fd_);
  direct_fd_ = -1;
  fd_ = -1;
  usable_ = false;
}

bool disk_reads::out_of_memory_pages(std::uint64_t offset, std::uint64_t count) {
  cachestat_range range{offset, count};
  cachestat_counts counts{};
  if (syscall(cachestat_call, fd_, &range, &counts, 0) != 0) {
    // EPERM: the system tells only those who may write to the file.
    if (errno == ENOSYS) cachestat_known.store(false, std::memory_order_relaxed);
    usable_ = false;
    return false;
  }
  return counts.cached == 0;
}

bool disk_reads::open_direct() {
  if (direct_fd_ >= 0) return true;
  const int fd = ::open(name_.c_str(), O_RDONLY | O_DIRECT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // The name must still lead to the file that is open: it may have been
  // replaced since.
  if (fd >= 0 && fstat(fd, &info) == 0 && info.st_dev == info_.st_dev &&
      info.st_ino == info_.st_ino) {
    direct_fd_ = fd;
    return true;
  }
  if (fd >= 0) ::close(fd);
  // The file system may not read around its cache, or the file is gone:
  // through the cache it stays.
  usable_ = false;
  return false;
}

io_status disk_reads::read_tail(std::uint64_t offset, char* into, std::uint64_t count,
                                std::uint64_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::pread(direct_fd_, tail_, alignment, static_cast<off_t>(offset));
    if (n >= 0) {
      got = std::min(count, static_cast<std::uint64_t>(n));
      std::memcpy(into, tail_, static_cast<std::size_t>(got));
      return io_status::success();
    }
    if (errno != EINTR) return errno_failure(errno);
  }
}

bool disk_reads::goes_to_disk(std::uint64_t offset, std::uint64_t count) {
  return may_go_to_disk(offset, count) && out_of_memory_pages(offset, count);
}

bool disk_reads::read(std::uint64_t offset, char* into, std::uint64_t count, std::uint64_t& got,
                      io_status& status) {
  got = 0;
  if (!is_aligned(reinterpret_cast<std::uintptr_t>(into)) || !goes_to_disk(offset, count) ||
      !open_direct()) {
    return false;
  }
  // The aligned bulk straight into place, then a last partial page through
  // the tail buffer.
  const std::uint64_t bulk = count - count % alignment;
  while (got < bulk) {
    const ssize_t n = ::pread(direct_fd_, into + got, static_cast<std::size_t>(bulk - got),
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && got == 0) {
      // The file system wants a stricter alignment than ours: read this
      // file through the cache from here on.
      ::close(direct_fd_);
      direct_fd_ = -1;
      usable_ = false;
      return false;
    }
    if (n < 0) {
      status = errno_failure(errno);
      return true;
    }
    if (n == 0) break;  // the file ended early
    got += static_cast<std::uint64_t>(n);
    // A short read that leaves us unaligned is the file's end.
    if (!is_aligned(got) && got < bulk) break;
  }
  status = io_status::success();
  if (got == bulk && bulk < count) {
    std::uint64_t tail = 0;
    status = read_tail(offset + got, into + got, count - bulk, tail);
    got += tail;
  }
  return true;
}

}  // namespace addrsieve
