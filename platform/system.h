#pragma once
// The process's own view of the operating system: its arguments and the
// services the run needs, set up once at start.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace addrsieve {

class display;
class input_files;
class standard_output;

class system_services {
 public:
  virtual ~system_services() = default;
  // The command line after the program's name, as the platform delivers it:
  // one argument per element where the shell has split it, or the whole
  // command tail as a single element.
  virtual std::vector<std::string> command_arguments() = 0;
  // True when command_arguments is the whole command tail as one element.
  virtual bool whole_command_tail() const = 0;
  // True when the command line held characters that its bytes cannot hold
  // (a character the code page lacks): they then stand in for other
  // characters, and the patterns do not say what was asked for.
  virtual bool command_lost_characters() const = 0;
  // The platform's own way to ask for help besides "--help" and "-h"
  // ("/?" on Windows), or empty.
  virtual std::string_view help_switch() const = 0;
  virtual display& console() = 0;
  virtual standard_output& output() = 0;
  virtual input_files& files() = 0;
};

// Sets the process up (display target, signal handling, ...) and returns its
// services. Called once, first thing in main.
std::unique_ptr<system_services> start_system(int argc, char** argv);

}  // namespace addrsieve
