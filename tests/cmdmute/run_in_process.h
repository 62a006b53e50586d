// cmdmute's whole run on one file name, in this process.
#pragma once

#include <string>

#include "fault_file_system.h"
#include "rewrite.h"

namespace testkit {

inline int run_in_process(const char* name) {
  char program[] = "cmdmute";
  std::string copy = name;
  char* argv[] = {program, copy.data(), nullptr};
  return cmdmute::main_routine(2, argv);
}

// The same on the host's file system with `plan`'s faults.
inline int run_in_process(const char* name, const FaultPlan& plan) {
  FaultFileSystem faulty(plan);
  return run_in_process(name);
}

}  // namespace testkit
