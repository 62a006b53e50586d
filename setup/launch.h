// setup's whole run: find the command processor, have it run "install",
// and return its result code as the exit status. `environment` is the one
// setup was started with, where COMSPEC and PATH are looked up; the
// processor is handed the process's own whole.
#pragma once

namespace setup {

int main_routine(const char* const* environment);

}  // namespace setup
