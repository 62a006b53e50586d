/*
 * Trims the name, copies it, then has the host measure its full path, so both lengths stay below
 * kNameCapacity.
 */
#include "file_name.h"

#include <cstring>

#include "host/host.h"

namespace cmdmute {

namespace {

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool normalize_name(const char* name, char (&out)[kNameCapacity]) {
  std::size_t length = std::strlen(name);
  while (length > 0 && is_trailing_space(name[length - 1])) --length;
  // "dir\" becomes "dir", but "C:\" keeps its backslash, since "C:" means something else. A lone
  // "\" is trimmed to nothing and refused below.
  if (length > 0 && name[length - 1] == '\\' &&
      (length == 1 || (name[length - 2] != ':' && name[length - 2] != '\\'))) {
    --length;
    // Blanks before that backslash go as well.
    while (length > 0 && is_trailing_space(name[length - 1])) --length;
  }
  if (length == 0 || name[0] == ',' || length >= kNameCapacity) return false;
  std::memcpy(out, name, length);
  out[length] = '\0';

  const std::size_t full = host::fs().full_path_length(out, kNameCapacity);
  return full != 0 && full < kNameCapacity;
}

}  // namespace cmdmute
