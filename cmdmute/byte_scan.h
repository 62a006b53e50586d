// Word-at-a-time byte search. Lines here are short, so a library call per
// search costs more than the search itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cmdmute {

static_assert(std::endian::native == std::endian::little, "the lowest bit must be the earliest byte");

inline std::uint64_t load8(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// High bit set in each byte of `word` that is zero. Bytes above a zero byte
// may be flagged as well, so the lowest flag is always a true one.
inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  return (word - kLow) & ~word & kHigh;
}

inline std::uint64_t spread(unsigned char byte) { return 0x0101010101010101u * byte; }

// Position of the first `byte` in [p, p + size), or size.
inline std::size_t find_byte(const unsigned char* p, std::size_t size, unsigned char byte) {
  const std::uint64_t pattern = spread(byte);
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t hits = zero_bytes(load8(p + at) ^ pattern);
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
  }
  for (; at < size; ++at) {
    if (p[at] == byte) return at;
  }
  return size;
}

}  // namespace cmdmute
