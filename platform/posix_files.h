#pragma once
// The POSIX file services as the process's set-up makes them.

#include <memory>

#include "platform/files.h"

namespace addrsieve {

// standard_input_closed: the process started without descriptor 0, which
// the set-up has filled with /dev/null (see start_system) so that no file
// the tool opens takes its number. Standard input is then not read as that
// empty file: open_standard_input fails with "it is closed".
std::unique_ptr<input_files> make_posix_input_files(bool standard_input_closed);

}  // namespace addrsieve
