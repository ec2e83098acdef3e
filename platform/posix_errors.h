#pragma once
// The system's words for an errno value, for every POSIX service alike.

#include "platform/status.h"

namespace addrsieve {

// A failure explained as the system explains error ("Permission denied").
io_status errno_failure(int error);

}  // namespace addrsieve
