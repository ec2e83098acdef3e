// Process set-up on Windows. The command line is taken whole from the
// system, not from the C runtime's argument vector, so that the tail keeps
// its own spaces and quotes.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/command_tail.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32_console.h"
#include "platform/win32_support.h"

namespace addrsieve {
namespace {

class win32_system final : public system_services {
 public:
  win32_system()
      : tail_(win32::name_to_bytes(command_tail(GetCommandLineW()), tail_lost_characters_)),
        // Before the display sets the modes it needs.
        console_(),
        display_(make_display()),
        output_(make_standard_output()),
        files_(make_input_files()) {}

  // The whole tail as one element: it names a single pattern.
  std::vector<std::string> command_arguments() override { return {tail_}; }
  bool whole_command_tail() const override { return true; }
  bool command_lost_characters() const override { return tail_lost_characters_; }
  std::string_view help_switch() const override { return "/?"; }
  display& console() override { return *display_; }
  standard_output& output() override { return *output_; }
  input_files& files() override { return *files_; }

 private:
  // A character the code page lacks becomes "?" in the tail, never a
  // look-alike, and is noted: it must not be searched as a wildcard.
  bool tail_lost_characters_ = false;
  std::string tail_;
  // Puts the console modes back as the process ends, after the display.
  win32::console_keeper console_;
  std::unique_ptr<display> display_;
  std::unique_ptr<standard_output> output_;
  std::unique_ptr<input_files> files_;
};

}  // namespace

std::unique_ptr<system_services> start_system(int /*argc*/, char** /*argv*/) {
  return std::make_unique<win32_system>();
}

}  // namespace addrsieve
