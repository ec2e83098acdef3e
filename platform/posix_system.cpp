// Process set-up on POSIX systems.

#include <unistd.h>

#include <csignal>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

namespace addrsieve {
namespace {

class posix_system final : public system_services {
 public:
  posix_system(int argc, char** argv)
      : display_(make_display()), output_(make_standard_output()), files_(make_input_files()) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
  }

  std::vector<std::string> command_arguments() override { return arguments_; }
  display& console() override { return *display_; }
  standard_output& output() override { return *output_; }
  input_files& files() override { return *files_; }

 private:
  std::vector<std::string> arguments_;
  std::unique_ptr<display> display_;
  std::unique_ptr<standard_output> output_;
  std::unique_ptr<input_files> files_;
};

}  // namespace

std::unique_ptr<system_services> start_system(int argc, char** argv) {
  // A reader that closes the pipe early must not kill the run; the failed
  // write is seen (and forgiven) by the standard output instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Typed at the terminal the tool reads from, Ctrl+C is only a key press
  // for the length of the run. Other signals keep their default action.
  if (isatty(STDIN_FILENO) != 0) std::signal(SIGINT, SIG_IGN);
  return std::make_unique<posix_system>(argc, argv);
}

}  // namespace addrsieve
