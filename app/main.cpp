#include "app/run.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  const auto system = addrsieve::start_system(argc, argv);
  return addrsieve::run(system->command_arguments(),
                        {system->files(), system->console(), system->output()});
}
