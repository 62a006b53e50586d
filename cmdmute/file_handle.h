// Opening and releasing files, as the reader and the writer both do.
#pragma once

#include "host/host.h"

namespace cmdmute {

// One of the file system's openings (open_read or create_rw) on `name`,
// which has passed the name rule. Refused for too many open files, it is
// tried once more with the limit raised by 64.
using Opening = host::OpenResult (*host::FileSystem::*)(const char* name, host::Handle* out);
bool open_by_name(Opening opening, const char* name, host::Handle* out);

// Releases `*file`: 0, or -1 with `*failed` set when the file system refuses.
int release_file(host::Handle* file, bool* failed);

}  // namespace cmdmute
