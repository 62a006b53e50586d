// Where the line ends of a block of text lie, found in one sweep: one bit for
// each byte, in 64-bit words, the lowest bit first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace cmdmute {

constexpr std::size_t kMarkWord = 64;

// Marks each LF of `words` groups of 64 bytes from `text` in `lf`.
void mark_line_ends(const unsigned char* text, std::size_t words, std::uint64_t* lf);

// The first marked byte in [from, to), or `to` where there is none.
inline std::size_t first_mark(const std::uint64_t* marks, std::size_t from, std::size_t to) {
  if (from >= to) return to;
  std::size_t word = from / kMarkWord;
  std::uint64_t bits = marks[word] & (~std::uint64_t{0} << (from % kMarkWord));
  while (bits == 0) {
    if (++word * kMarkWord >= to) return to;
    bits = marks[word];
  }
  const std::size_t at = word * kMarkWord + static_cast<std::size_t>(std::countr_zero(bits));
  return at < to ? at : to;
}

// The last marked byte in [from, to), or kNoMark where there is none.
constexpr std::size_t kNoMark = ~std::size_t{0};
inline std::size_t last_mark(const std::uint64_t* marks, std::size_t from, std::size_t to) {
  if (from >= to) return kNoMark;
  std::size_t word = (to - 1) / kMarkWord;
  std::uint64_t bits = marks[word] & (~std::uint64_t{0} >> (kMarkWord - 1 - (to - 1) % kMarkWord));
  while (bits == 0) {
    if (word * kMarkWord <= from) return kNoMark;
    bits = marks[--word];
  }
  const std::size_t at = word * kMarkWord + kMarkWord - 1 - static_cast<std::size_t>(std::countl_zero(bits));
  return at >= from ? at : kNoMark;
}

}  // namespace cmdmute
