// A file system that counts calls and fails on demand, over the host's own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"

namespace testkit {

struct FaultPlan {
  int fail_write_call = -1;  // the n-th write call (from 0) is refused
  bool short_write = false;  // ... by taking one byte less instead of -1
  bool fail_reads = false;
  int fail_read_call = -1;
  bool fail_close = false;
  bool fail_flush_folder = false;
  // The reader's file is not held after its close: another program may get
  // at it before the replace, as one that ignores locks would.
  bool no_read_hold = false;
  // Called with the target's name just before each replace, and with the
  // file before each read: another program acting at that moment.
  void (*before_replace)(const char* to) = nullptr;
  void (*after_replace)(const char* to) = nullptr;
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
  // The replace and folder-flush calls, in order, as "replace NAME" and
  // "flush_folder NAME".
  static const std::vector<std::string>& calls();

 private:
  const cmdmute::host::FileSystem* previous_;
};

}  // namespace testkit
