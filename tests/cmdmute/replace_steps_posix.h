// The calls that the POSIX backend makes to the C library during a replace,
// seen one by one in the test program, so that a test can act (as another
// program or user would) right before any of them, or make the file
// system's own renames with flags look missing.
#pragma once

#include <string>
#include <vector>

namespace testkit {

struct ReplaceSteps {
  // Counts the calls while armed; before the call of this number (from 0)
  // `act` runs once. -1: never.
  int act_at = -1;
  void (*act)() = nullptr;
  // renameat2 with these flags fails with EINVAL, as on a file system
  // without them (RENAME_NOREPLACE, RENAME_EXCHANGE; 0 for none).
  unsigned refused_flags = 0;
};

// Arms the steps for its lifetime: counting starts with arm() and ends
// with disarm(), which the fault backend's replace hooks can call.
class WatchReplaceSteps {
 public:
  explicit WatchReplaceSteps(const ReplaceSteps& steps);
  ~WatchReplaceSteps();
  WatchReplaceSteps(const WatchReplaceSteps&) = delete;
  WatchReplaceSteps& operator=(const WatchReplaceSteps&) = delete;

  static void arm(const char* = nullptr);
  static void disarm(const char* = nullptr);
  // The calls counted so far, by name, in order.
  static const std::vector<std::string>& calls();
};

}  // namespace testkit
