#include "start_line.h"

#include <cstring>

namespace cmdmute {

namespace {

bool ends_with_at(const char* piece, std::size_t end, const char* word, std::size_t size) {
  return end >= size && std::memcmp(piece + end - size, word, size) == 0;
}

}  // namespace

bool command_at(const char* piece, std::size_t length, std::size_t at) {
  const char* const blank = piece + at;
  if (length - at < 6 || *blank != ' ') return false;
  if (std::memcmp(blank + 1, "START", 5) == 0) {
    return ends_with_at(piece, at, "ZANDOR", 6) || ends_with_at(piece, at, "KELVA", 5);
  }
  if (std::memcmp(blank + 1, "start", 5) == 0) {
    return ends_with_at(piece, at, "zandor", 6) || ends_with_at(piece, at, "kelva", 5);
  }
  return false;
}

bool contains_rem(const char* piece, std::size_t length) {
  const char* const end = piece + length;
  const char* p = piece;
  while (end - p >= 3) {
    const auto* r = static_cast<const char*>(std::memchr(p, 'R', static_cast<std::size_t>(end - p) - 2));
    if (r == nullptr) return false;
    if (r[1] == 'E' && r[2] == 'M') return true;
    p = r + 1;
  }
  return false;
}

}  // namespace cmdmute
