#include "file_handle.h"

namespace cmdmute {

namespace {

constexpr int kMoreOpenFiles = 64;

template <typename Open>
bool open_raising_limit(Open open, host::Handle* out) {
  host::OpenResult result = open();
  if (result == host::OpenResult::too_many_open && host::fs().raise_open_limit(kMoreOpenFiles)) result = open();
  if (result == host::OpenResult::ok) return true;
  *out = host::kNoHandle;
  return false;
}

}  // namespace

bool open_to_read(const char* name, host::Handle* out, host::FileState* state) {
  return open_raising_limit([&] { return host::fs().open_read(name, out, state); }, out);
}

bool create_to_write(const char* name, host::Handle* out) {
  return open_raising_limit([&] { return host::fs().create_rw(name, out); }, out);
}

int release_file(host::Handle* file, bool* failed) {
  const int result = host::fs().close(*file);
  *file = host::kNoHandle;
  if (result == 0) return 0;
  *failed = true;
  return -1;
}

}  // namespace cmdmute
