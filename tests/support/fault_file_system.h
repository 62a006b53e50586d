// A file system that counts calls and fails on demand, over the host's own.
// Every call of the seam but the reads and writes is numbered, from 0, and
// kept as a record ("look_in a.cmd", "exchange"), so that a test can act,
// as another program or user would, right before any of them, and make any
// one of them fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"

namespace testkit {

// How a call made to fail answers, as far as its kind of result can say it.
enum class Fail {
  failed,   // an error
  not_had,  // the file system has no such step
  across,   // the folders lie on different file systems
  taken,    // the new name is taken (a guard: somebody writes the file)
  changed,  // a move over a name: it no longer leads to what was expected
};

struct FaultPlan {
  int fail_write_call = -1;  // the n-th write call (from 0) is refused
  bool short_write = false;  // ... by taking one byte less instead of -1
  bool fail_reads = false;
  int fail_read_call = -1;
  bool fail_close = false;
  bool fail_flush_folder = false;
  // Runs once, right before the numbered call `act_at`, or before the first
  // call whose record begins with `act_before`.
  void (*act)() = nullptr;
  int act_at = -1;
  const char* act_before = nullptr;
  // The numbered call `fail_at` does nothing and answers as `fail_as` says.
  int fail_at = -1;
  Fail fail_as = Fail::failed;
  // ... and so does every numbered call after it: those of its kind as it
  // does, the others with an error.
  bool fail_onward = false;
  // The same for the first call whose record begins with this.
  const char* fail_first = nullptr;
  // Calls of these names answer not_had every time: a file system without
  // them ("exchange", "move_new").
  std::vector<std::string> lacking = {};
  // The held folders lie on two file systems: a move between two folders
  // answers across.
  bool across = false;
  // Called with the file before each read.
  void (*before_read)(cmdmute::host::Handle file) = nullptr;
};

// While it lives, the host's own file system with the plan's faults; when it
// goes, the files that a run left open are closed, as the program's end would.
class FaultFileSystem {
 public:
  explicit FaultFileSystem(FaultPlan plan);
  ~FaultFileSystem();
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  static int write_calls();
  static int read_calls();
  // Sizes of each write call, in order.
  static const std::vector<std::size_t>& write_sizes();
  // The numbered calls, in order, as records.
  static const std::vector<std::string>& calls();
  // The number of the first call whose record begins with `prefix`, or -1.
  static int first(const std::string& prefix);

 private:
  const cmdmute::host::FileSystem* previous_;
};

}  // namespace testkit
