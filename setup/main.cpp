#include "host/host.h"
#include "launch.h"

int main(int, char**, char** environment) {
  setup::dos::settle_process_state();
  setup::dos::install_fault_report("setup");
  const int status = setup::main_routine(environment);
  setup::dos::calls().exit(setup::dos::EXIT_PROCESS, static_cast<setup::dos::ULONG>(status));
  return status;  // not reached: the host's DosExit ends the process
}
