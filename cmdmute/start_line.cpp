#include "start_line.h"

#include <bit>
#include <cstdint>
#include <cstring>


namespace cmdmute {

namespace {

// Eight bytes as one word, the earliest byte lowest, in either byte order.
std::uint64_t load8(const void* p) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = sizeof word; i-- > 0;) word = word << 8 | bytes[i];
  }
  return word;
}

// High bit set in each byte of `word` that is zero. Bytes above a zero byte
// may be flagged as well, so the lowest flag is always a true one.
std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  return (word - kLow) & ~word & kHigh;
}

bool ends_with_at(const char* piece, std::size_t end, const char* word, std::size_t size) {
  return end >= size && std::memcmp(piece + end - size, word, size) == 0;
}

// True where a pattern ends its first word at `blank`.
bool starts_at(const char* piece, const char* end, const char* blank) {
  if (end - blank < 6) return false;
  const auto at = static_cast<std::size_t>(blank - piece);
  if (std::memcmp(blank + 1, "START", 5) == 0) {
    return ends_with_at(piece, at, "ZANDOR", 6) || ends_with_at(piece, at, "KELVA", 5);
  }
  if (std::memcmp(blank + 1, "start", 5) == 0) {
    return ends_with_at(piece, at, "zandor", 6) || ends_with_at(piece, at, "kelva", 5);
  }
  return false;
}

// Every pattern contains a blank followed by ST or st (case bits aside), so
// only such places among the eight blank positions from `p` on are looked
// at closely.
bool window_holds(const char* piece, const char* end, const char* p) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  constexpr std::uint64_t kEss = 0x7373737373737373u;  // 's', and 'S' with the case bit set
  constexpr std::uint64_t kTee = 0x7474747474747474u;  // 't' likewise
  std::uint64_t candidates = zero_bytes(load8(p) ^ kBlanks) & zero_bytes((load8(p + 1) | kBlanks) ^ kEss) &
                             zero_bytes((load8(p + 2) | kBlanks) ^ kTee);
  while (candidates != 0) {
    if (starts_at(piece, end, p + std::countr_zero(candidates) / 8)) return true;
    candidates &= candidates - 1;
  }
  return false;
}

}  // namespace

bool contains_start_command(const char* piece, std::size_t length) {
  constexpr std::size_t kShortest = 11;  // "KELVA START"
  if (length < kShortest) return false;
  const char* const end = piece + length;
  // Windows of eight blank positions, each reading ten bytes; the last one is
  // moved back to end at the end of the piece, looking at some places twice.
  for (const char* p = piece;; p += 8) {
    if (end - p < 10) p = end - 10;
    if (window_holds(piece, end, p)) return true;
    if (p == end - 10) return false;
  }
}

bool command_at(const char* piece, std::size_t length, std::size_t blank) {
  return starts_at(piece, piece + length, piece + blank);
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
