#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace addrsieve {

void prepare_pages(void* start, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  // Linux 5.14 and later; an older kernel refuses the request, which is
  // just as good as none.
  static const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (from + bytes) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(start);
  static_cast<void>(bytes);
#endif
}

}  // namespace addrsieve
