// How long a name's full path is on a POSIX host, without asking the file
// system: the current directory and the name, "." and ".." folded away.
#pragma once

#include <cstddef>

namespace cmdmute::host {

// Length of the full path of `name` seen from `directory`; 0 when it does
// not fit `limit`.
std::size_t posix_full_path_length(const char* directory, const char* name, std::size_t limit);

}  // namespace cmdmute::host
