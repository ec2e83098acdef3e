#pragma once
// A hint to the system about memory the process is about to write.

#include <cstddef>

namespace addrsieve {

// Asks the system to set up now the whole pages within [start, start +
// bytes) of memory the process holds, as a write into them would, so that
// the writes that follow (from another thread, say) do not stop for it.
// Only a hint: the bytes are left as they are, nothing is reported, and
// where the system has no such request it does nothing.
void prepare_pages(void* start, std::size_t bytes) noexcept;

}  // namespace addrsieve
