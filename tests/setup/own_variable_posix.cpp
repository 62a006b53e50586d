/*
 * Changes the C library's environment, overwriting a value the name already has.
 */
#include <cstdlib>

#include "own_variable.h"

namespace testkit {

void set_own_variable(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace testkit
