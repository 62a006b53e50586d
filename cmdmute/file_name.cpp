#include "file_name.h"

#include <cstring>

#include "host/host.h"

namespace cmdmute {

namespace {

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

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

std::size_t full_path_length(const char* directory, const char* name, std::size_t limit) {
  char full[4096 + kNameCapacity];
  if (limit > sizeof full) limit = sizeof full;
  std::size_t used = 0;
  if (name[0] != '/' && !append_path(full, &used, limit, directory)) return 0;
  if (!append_path(full, &used, limit, name)) return 0;
  return used == 0 ? 1 : used;  // the root alone is "/"
}

bool normalize_name(const char* name, char (&out)[kNameCapacity]) {
  std::size_t length = std::strlen(name);
  while (length > 0 && is_trailing_space(name[length - 1])) --length;
  if (length > 0 && name[length - 1] == '\\' &&
      (length == 1 || (name[length - 2] != ':' && name[length - 2] != '\\'))) {
    --length;
    // Blanks before that backslash go as well.
    while (length > 0 && is_trailing_space(name[length - 1])) --length;
  }
  if (length == 0 || name[0] == ',' || length >= kNameCapacity) return false;
  std::memcpy(out, name, length);
  out[length] = '\0';

  char directory[4096];
  if (!host::fs().current_directory(directory, sizeof directory)) return false;
  const std::size_t full = full_path_length(directory, out, sizeof directory + kNameCapacity);
  return full != 0 && full < kNameCapacity;
}

}  // namespace cmdmute
