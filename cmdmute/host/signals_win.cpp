// Windows ends no process for a refused write: a write to a closed pipe or
// past the disk's room fails with an error code of its own.
#include "host.h"

namespace cmdmute::host {

void keep_refused_writes_as_errors() {}

}  // namespace cmdmute::host
