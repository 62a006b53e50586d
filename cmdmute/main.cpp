/*
 * Makes two host settings before main_routine() runs, whose result becomes the exit status.
 */
#include "host/host.h"
#include "rewrite.h"

int main(int argc, char** argv) {
  cmdmute::host::keep_refused_writes_as_errors();
  cmdmute::host::install_fault_report("cmdmute");
  return cmdmute::main_routine(argc, argv);
}
