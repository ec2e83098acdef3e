#pragma once
// Reading the parts of a file that are not in memory straight from the disk.
//
// A block read through the page cache costs the processor twice: the kernel
// first fills fresh pages with it, then copies it out. On a first run over
// files not yet in memory that work competes with the scan for the same
// cores, and the disk waits. Read with O_DIRECT the block goes from the
// disk into our buffer, at the disk's speed. Only a block none of whose
// pages is in the cache goes that way: a block that is there (the usual
// case on a second run, or for a file just written) is read through the
// cache as before, and a block partly there is too, so that pages not yet
// written out are never forced to the disk. Blocks read this way do not
// enter the cache, nor push other files out of it.
//
// Only a file's first direct_limit bytes go this way. The system reads
// ahead of a file read from start to end, beginning small at its start and
// growing its reach as the reading goes on; past the first megabytes it
// keeps the disk busy by itself, with no thread of ours waiting, and a
// long file goes faster through the cache from there than read from the
// disk a block at a time (measured: one 1 GiB file).

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/status.h"

namespace addrsieve {

class disk_reads {
 public:
  // What a read must be aligned to, in memory and offset, to go to the
  // disk; reads that are not go through the cache.
  static constexpr std::size_t alignment = read_alignment;
  static constexpr std::uint64_t direct_limit = std::uint64_t{16} << 20;

  disk_reads() = default;
  disk_reads(const disk_reads&) = delete;
  disk_reads& operator=(const disk_reads&) = delete;
  ~disk_reads() { forget(); }

  // The file open as fd under name, described by info: nothing is done
  // until a read finds a block of it out of memory.
  void start(int fd, std::string name, const struct stat& info);
  // Forgets the file (closing what was opened to read it).
  void forget() noexcept;

  // Whether a read of count bytes at offset may go to the disk: it would,
  // into aligned memory, were none of them in memory.
  bool may_go_to_disk(std::uint64_t offset, std::uint64_t count) const noexcept {
    return usable_ && fd_ >= 0 && count >= alignment && offset % alignment == 0 &&
           offset < direct_limit;
  }

  // Reads count bytes at offset into `into` straight from the disk when
  // they may go there and none of them is in memory: true, with got and
  // status as read() would give them. False when they are for the cache to
  // read; nothing has been read then.
  bool read(std::uint64_t offset, char* into, std::uint64_t count, std::uint64_t& got,
            io_status& status);

 private:
  // Whether none of the file's pages in the range is in memory; false too
  // when the system cannot tell.
  bool out_of_memory_pages(std::uint64_t offset, std::uint64_t count);
  // Whether the read may go to the disk and none of its bytes is in memory.
  bool goes_to_disk(std::uint64_t offset, std::uint64_t count);
  // Opens the file again to read around the cache; false when it cannot be.
  bool open_direct();
  // The file's last bytes, fewer than alignment, at an aligned offset.
  io_status read_tail(std::uint64_t offset, char* into, std::uint64_t count, std::uint64_t& got);

  int fd_ = -1;         // the file, as opened to be read through the cache
  int direct_fd_ = -1;  // the same file opened with O_DIRECT, once needed
  bool usable_ = false;  // reads may still go to the disk
  std::string name_;
  struct stat info_ {};
  alignas(alignment) char tail_[alignment];
};

}  // namespace addrsieve
