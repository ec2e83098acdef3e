#include <new>

#include "app/run.h"
#include "platform/console.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  const auto system = addrsieve::start_system(argc, argv);
  try {
    return addrsieve::run(system->command_arguments(),
                          {system->files(), system->console(), system->output(),
                           addrsieve::system_memory(), system->help_switch(),
                           system->whole_command_tail() ? addrsieve::command_form::whole_tail
                                                        : addrsieve::command_form::arguments,
                           system->command_lost_characters()});
  } catch (const std::bad_alloc&) {
    // The run absorbs a lack of memory while it harvests; this is one where
    // it could not, before the harvest or while reporting. The display
    // needs no memory to say so.
    system->console().problem_line("error: out of memory; the list could not be written");
    return addrsieve::exit_incomplete;
  }
}
