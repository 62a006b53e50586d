// Which backend of the program-start layer is in use.
#include "host.h"

namespace setup::dos {

namespace {

const Calls* g_current = nullptr;  // the host's own

}  // namespace

const Calls& calls() { return g_current != nullptr ? *g_current : native_calls(); }

const Calls* use_calls(const Calls* replacement) {
  const Calls* previous = &calls();
  g_current = replacement;
  return previous;
}

}  // namespace setup::dos
