// How long a name's full path is on a POSIX host, without asking the file
// system: the current directory and the name, "." and ".." folded away.
// A current folder deeper than getcwd can tell is measured by descriptors.
#pragma once

#include <cstddef>

namespace cmdmute::host {

// Length of the full path of `name` seen from `directory`; 0 when it does
// not fit `limit`.
std::size_t posix_full_path_length(const char* directory, const char* name, std::size_t limit);

// The same for a relative name, seen from a current folder whose full path
// is too long for getcwd: the folder's path is measured by walking up
// through its parents' descriptors.
std::size_t posix_deep_full_path_length(const char* name, std::size_t limit);

}  // namespace cmdmute::host
