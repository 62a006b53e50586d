// Each host's error numbers for the kinds of failure that setup's answer
// tables tell apart (host_errors_posix.cpp, host_errors_win.cpp): one list
// for each row of host_errors_test.cpp, in the order of its rows, so that
// one table of answers holds for both hosts.
#pragma once

#include <vector>

namespace testkit {

using ErrorLists = std::vector<std::vector<unsigned long>>;

// Missing; a folder on the way missing; a bad name; too long; a loop of
// links; denied; out of memory; anything else.
ErrorLists lookup_errors();
// No such file or path; no program; out of memory; anything else.
ErrorLists start_errors();

}  // namespace testkit
