/*
 * A linear scan hands back a pointer into the matching entry itself, so the value lives only as
 * long as that string.
 */
#include "environment.h"

#include <cstring>

#include "host/host.h"

namespace setup {

const char* find_variable(const char* const* environment, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // Without the equals test, PATH would also match PATHEXT=.EXE.
    if (host::name_matches(*entry, name, length) && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

}  // namespace setup
