/*
 * Opens and closes files through the host's table, leaving the caller's handle at kNoHandle
 * whenever no file is held.
 */
#include "file_handle.h"

namespace cmdmute {

bool open_by_name(Opening opening, const char* name, host::Handle* out) {
  const host::FileSystem& fs = host::fs();
  host::OpenResult result = (fs.*opening)(name, out);
  if (result == host::OpenResult::too_many_open && fs.raise_open_limit(64)) result = (fs.*opening)(name, out);
  if (result == host::OpenResult::ok) return true;
  *out = host::kNoHandle;
  return false;
}

int release_file(host::Handle* file, bool* failed) {
  const int result = host::fs().close(*file);
  *file = host::kNoHandle;
  if (result == 0) return 0;
  *failed = true;
  return -1;
}

}  // namespace cmdmute
