#pragma once
// The run driver: banner, command line, the file loop and the final report.
// The threads a run starts, and what passes between them: app/THREADS.md.

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "storage/memory.h"

namespace addrsieve {

class display;
class input_files;
class standard_output;

struct run_services {
  input_files& files;
  display& screen;
  standard_output& out;
  // Where the list and the file blocks take their memory.
  memory& mem = system_memory();
  // The platform's own help switch besides "--help" and "-h" (empty: none).
  std::string_view help_switch = {};
  // How the arguments come: split by the shell, or as the whole command tail.
  command_form form = command_form::arguments;
  // The command line held characters that its bytes lost (see
  // system_services::command_lost_characters): the run is refused.
  bool lost_characters = false;
};

// Exit codes of a run.
inline constexpr int exit_ok = 0;            // every file read, the list written
inline constexpr int exit_nothing_to_scan = 1;  // no pattern, or nothing matched
inline constexpr int exit_incomplete = 2;    // a file unread, memory short, or the list not written

// Runs the tool on the given command arguments and returns the exit code.
int run(const std::vector<std::string>& arguments, const run_services& services);

}  // namespace addrsieve
