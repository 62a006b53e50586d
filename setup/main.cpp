#include "host/host.h"
#include "launch.h"

int main(int, char**, char** environment) {
  setup::host::prepare_process_state();
  setup::host::install_fault_report("setup");
  const int status = setup::main_routine(environment);
  setup::host::calls().exit(status);
  return status;  // not reached: the host's exit ends the process
}
