#include "platform/pages.h"

namespace addrsieve {

// Windows has no request that sets up committed pages for writing without
// writing to them; the pages are set up as they are first written.
void prepare_pages(void*, std::size_t) noexcept {}

}  // namespace addrsieve
