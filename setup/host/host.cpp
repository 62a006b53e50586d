// Which backend of the seam is in use, and what every host shares.
#include "host.h"

#include <cstdio>

namespace setup::host {

namespace {

const Calls* g_current = nullptr;  // the host's own

}  // namespace

const Calls& calls() { return g_current != nullptr ? *g_current : native_calls(); }

const Calls* use_calls(const Calls* replacement) {
  const Calls* previous = &calls();
  g_current = replacement;
  return previous;
}

// On Windows a text stream: each LF leaves as CR LF.
int write_standard_error(const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stderr) == length && std::fflush(stderr) == 0 ? static_cast<int>(length) : -1;
}

}  // namespace setup::host
