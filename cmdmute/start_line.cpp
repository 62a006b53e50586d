#include "start_line.h"

#include <cstring>

namespace cmdmute {

namespace {

bool ends_with_at(const char* piece, std::size_t end, const char* word, std::size_t size) {
  return end >= size && std::memcmp(piece + end - size, word, size) == 0;
}

}  // namespace

// Every pattern has one blank in it, followed by START or start, so the
// search runs from blank to blank and looks around each.
bool holds_start_command(const char* piece, std::size_t length) {
  const char* const end = piece + length;
  const char* p = piece;
  while (end - p >= 6) {
    const auto* blank = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p) - 5));
    if (blank == nullptr) return false;
    const auto at = static_cast<std::size_t>(blank - piece);
    if (std::memcmp(blank + 1, "START", 5) == 0) {
      if (ends_with_at(piece, at, "ZANDOR", 6) || ends_with_at(piece, at, "KELVA", 5)) return true;
    } else if (std::memcmp(blank + 1, "start", 5) == 0) {
      if (ends_with_at(piece, at, "zandor", 6) || ends_with_at(piece, at, "kelva", 5)) return true;
    }
    p = blank + 1;
  }
  return false;
}

bool holds_rem(const char* piece, std::size_t length) {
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
