/*
 * Turns an errno value into a failure status carrying the system's own message for it.
 */
#include "platform/posix_errors.h"

#include <cstring>

namespace addrsieve {

io_status errno_failure(int error) { return io_status::failure(std::strerror(error)); }

}  // namespace addrsieve
