#include "host/dos.h"
#include "launch.h"

int main(int, char**, char** environment) {
  setup::dos::install_fault_report("setup");
  const int status = setup::main_routine(environment);
  setup::dos::DosExit(setup::dos::EXIT_PROCESS, static_cast<setup::dos::ULONG>(status));
}
