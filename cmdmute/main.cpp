#include "host/host.h"
#include "rewrite.h"

int main(int argc, char** argv) {
  cmdmute::host::install_fault_report("cmdmute");
  return cmdmute::main_routine(argc, argv);
}
