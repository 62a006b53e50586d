// cmdmute's whole run on one file name, in this process, on the file system
// in use, on one given, on the host's own with faults, or in memory.
#pragma once

#include <string>

#include "fault_file_system.h"
#include "host/host.h"
#include "memory_file_system.h"
#include "rewrite.h"

namespace testkit {

inline int run_in_process(const char* name) {
  char program[] = "cmdmute";
  std::string copy = name;
  char* argv[] = {program, copy.data(), nullptr};
  return cmdmute::main_routine(2, argv);
}

// The same on `files`, put in place for the run.
inline int run_in_process(const char* name, const cmdmute::host::FileSystem& files) {
  const cmdmute::host::FileSystem* previous = cmdmute::host::use_file_system(&files);
  const int status = run_in_process(name);
  cmdmute::host::use_file_system(previous);
  return status;
}

// The same on the in-memory file system.
inline int run_in_process(const char* name, MemoryFiles& memory) {
  UseMemoryFiles use(memory);
  return run_in_process(name);
}

// The same on the host's file system with `plan`'s faults.
inline int run_in_process(const char* name, const FaultPlan& plan) {
  FaultFileSystem faulty(plan);
  return run_in_process(name);
}

}  // namespace testkit
