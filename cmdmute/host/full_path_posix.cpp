#include "full_path_posix.h"

#include <cstring>

namespace cmdmute::host {

namespace {

// Appends one component to the path in `out` (length `*used`), folding "."
// and "..". False when it does not fit.
bool append_component(char* out, std::size_t* used, std::size_t limit, const char* part, std::size_t length) {
  if (length == 0 || (length == 1 && part[0] == '.')) return true;
  if (length == 2 && part[0] == '.' && part[1] == '.') {
    while (*used > 0 && out[*used - 1] != '/') --*used;
    if (*used > 0) --*used;  // the slash before the dropped component
    return true;
  }
  if (*used + 1 + length >= limit) return false;
  out[(*used)++] = '/';
  std::memcpy(out + *used, part, length);
  *used += length;
  return true;
}

bool append_path(char* out, std::size_t* used, std::size_t limit, const char* path) {
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    if (!append_component(out, used, limit, start, static_cast<std::size_t>(p - start))) return false;
  }
  return true;
}

}  // namespace

std::size_t posix_full_path_length(const char* directory, const char* name, std::size_t limit) {
  char full[8192];
  if (limit > sizeof full) limit = sizeof full;
  std::size_t used = 0;
  if (name[0] != '/' && !append_path(full, &used, limit, directory)) return 0;
  if (!append_path(full, &used, limit, name)) return 0;
  return used == 0 ? 1 : used;  // the root alone is "/"
}

}  // namespace cmdmute::host
