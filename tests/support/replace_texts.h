// The command file's text before and after a run, for the tests of the
// replace: one start line, and the same muted.
#pragma once

#include <string>

namespace testkit {

inline const std::string kOld = "ZANDOR START\r\n";
inline const std::string kNew = "REM ZANDOR START\r\n";

}  // namespace testkit
