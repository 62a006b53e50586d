// The name under which the new text waits beside the command file:
// ".cmdmute-" and six letters or digits at random.
#pragma once

#include <cstddef>

namespace cmdmute {

constexpr std::size_t kHiddenNameSize = sizeof ".cmdmute-XXXXXX";
// How many names are tried before the run gives up.
constexpr int kHiddenNameTries = 8;

// False where the host has no random bytes to give.
bool hidden_name(char (&out)[kHiddenNameSize]);

}  // namespace cmdmute
