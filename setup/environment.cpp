#include "environment.h"

#include <cstring>

namespace setup {

const char* find_variable(const char* const* environment, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

}  // namespace setup
