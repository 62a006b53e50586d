// setup's whole run: find the command processor, have it run "install",
// and return its result code as the exit status.
#pragma once

namespace setup {

int main_routine(const char* const* environment);

}  // namespace setup
