#include <windows.h>

#include "own_variable.h"

namespace testkit {

// The block that CreateProcess hands on, not the C runtime's copy of it.
void set_own_variable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

}  // namespace testkit
