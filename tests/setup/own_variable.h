// Sets a variable in the test process's own environment, the one a start
// hands on whole; null takes it out again.
#pragma once

namespace testkit {

void set_own_variable(const char* name, const char* value);

}  // namespace testkit
