// Opening and releasing files, as the reader and the writer both do.
#pragma once

#include "host/host.h"

namespace cmdmute {

// The file system's openings on `name`, which has passed the name rule.
// Refused for too many open files, each is tried once more with the limit
// raised by 64.
bool open_to_read(const char* name, host::Handle* out, host::FileState* state);
bool create_to_write(const char* name, host::Handle* out);

// Releases `*file`: 0, or -1 with `*failed` set when the file system refuses.
int release_file(host::Handle* file, bool* failed);

}  // namespace cmdmute
