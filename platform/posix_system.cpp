// Process set-up on POSIX systems.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/console.h"
#include "platform/posix_files.h"
#include "platform/system.h"

namespace addrsieve {
namespace {

class posix_system final : public system_services {
 public:
  posix_system(int argc, char** argv, bool standard_input_closed)
      : display_(make_display()),
        output_(make_standard_output()),
        files_(make_posix_input_files(standard_input_closed)) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
  }

  std::vector<std::string> command_arguments() override { return arguments_; }
  bool whole_command_tail() const override { return false; }
  // The arguments arrive as bytes, and stay as they are.
  bool command_lost_characters() const override { return false; }
  // "/?" is a pattern here: the one-character names in the root folder.
  std::string_view help_switch() const override { return {}; }
  display& console() override { return *display_; }
  standard_output& output() override { return *output_; }
  input_files& files() override { return *files_; }

 private:
  std::vector<std::string> arguments_;
  std::unique_ptr<display> display_;
  std::unique_ptr<standard_output> output_;
  std::unique_ptr<input_files> files_;
};

// A descriptor 0, 1 or 2 that the tool was started without would be handed
// to the next file or folder it opens, and the list could then be written
// into an input file. Each missing one is filled with /dev/null, opened
// read-only: for writing it stays as unusable as a closed descriptor (a
// write fails with EBADF and is reported), but its number is taken. Says
// whether standard input was missing: then it is closed, not empty.
bool fill_standard_descriptors() {
  bool input_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) input_closed = true;
    // open() takes the lowest free number, which is fd: the lower ones are
    // open by now. Should /dev/null be missing, every file the tool opens
    // is read-only anyway, so a write can still never reach one.
    const int filler = open("/dev/null", O_RDONLY | O_NOCTTY);
    if (filler >= 0 && filler != fd) {
      dup2(filler, fd);
      close(filler);
    }
  }
  return input_closed;
}

}  // namespace

std::unique_ptr<system_services> start_system(int argc, char** argv) {
  const bool input_closed = fill_standard_descriptors();
  // A reader that closes the pipe early must not kill the run; the failed
  // write is seen (and forgiven) by the standard output instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor must a limit on the size of the files it may write (ulimit -f, a
  // batch system's limit): the write past it then fails with EFBIG, and the
  // run reports it like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl+C and every other signal keep their default action: the run stops
  // at once and the shell sees why (exit status 130 after Ctrl+C), so a list
  // cut short is never taken for a whole one.
  return std::make_unique<posix_system>(argc, argv, input_closed);
}

}  // namespace addrsieve
