#pragma once
// Taking a file's bytes out of memory (the page cache) and asking how many
// are in it, for the tests of reading files that are not in memory. Linux
// only.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace addrsieve::testing_support {

// How many of the file's pages in the range are in memory; nothing when the
// system cannot tell (cachestat is Linux 6.5's).
inline std::optional<std::uint64_t> pages_in_memory(const std::string& path,
                                                    std::uint64_t offset = 0,
                                                    std::uint64_t length = 0) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct {
    std::uint64_t offset, length;
  } range{offset, length};
  std::uint64_t counts[5] = {};
  const long done = syscall(451, fd, &range, counts, 0);
  close(fd);
  if (done != 0) return std::nullopt;
  return counts[0];
}

// Writes the file's bytes out and lets them go from memory: true when none
// is left there, as on a first run after the machine started.
inline bool take_out_of_memory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool let_go = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  const std::optional<std::uint64_t> left = pages_in_memory(path);
  return let_go && left && *left == 0;
}

}  // namespace addrsieve::testing_support
