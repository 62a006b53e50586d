// The real cmdmute (CMDMUTE_BINARY), run in a folder of the test's own:
// what the tests of the whole program on each host share.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace testkit {

// A command file with a start line, and the same after the rewrite.
inline const std::string kStartText = "ZANDOR START\r\necho done\r\n";
inline const std::string kStartRewritten = "REM ZANDOR START\r\necho done\r\n";

inline RunResult cmdmute_in(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = dir.path();
  return run(CMDMUTE_BINARY, args, options);
}

// The permission cases run as the test's user and, where the tests run as
// root, again as an unprivileged one.
inline std::vector<bool> users() { return is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false}; }

}  // namespace testkit
