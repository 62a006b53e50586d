// Where a block of text holds something that its rewrite must look at: an
// LF that no CR precedes, which goes out as CR LF, and a blank followed by
// S and T in either case, which every start command contains.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace cmdmute {

// The first such byte of text[from, to), or `to` where there is none. It
// reads text[from - 1] and up to 66 bytes past `to`;
// bytes past `to` may make a blank look like one, never hide one before.
using HitScan = std::size_t (*)(const unsigned char* text, std::size_t from, std::size_t to);

// The widest scan that this processor runs.
HitScan hit_scan();

namespace lanes {

// The marks of one vector's width of bytes from `p` on.
template <class L>
std::uint32_t hits_at(const unsigned char* p) {
  constexpr unsigned char kCaseBit = 0x20;
  const typename L::Lanes here = L::load(p);
  const typename L::Lanes lone_lf = L::but_not(L::equal(here, '\n'), L::equal(L::load(p - 1), '\r'));
  const typename L::Lanes place =
      L::both(L::both(L::equal(here, ' '), L::equal(L::with_bits(L::load(p + 1), kCaseBit), 's')),
              L::equal(L::with_bits(L::load(p + 2), kCaseBit), 't'));
  return L::bits(L::either(lone_lf, place));
}

// Sixty-four bytes a step, their marks put together in one word.
template <class L>
std::size_t scan_hits(const unsigned char* text, std::size_t from, std::size_t to) {
  constexpr std::size_t kStep = 64;
  static_assert(kStep % L::kWidth == 0);
  for (std::size_t at = from; at < to; at += kStep) {
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < kStep; part += L::kWidth) {
      bits |= std::uint64_t{hits_at<L>(text + at + part)} << part;
    }
    if (bits != 0) {
      const std::size_t hit = at + static_cast<std::size_t>(std::countr_zero(bits));
      return hit < to ? hit : to;
    }
  }
  return to;
}

std::size_t scan_sse2(const unsigned char* text, std::size_t from, std::size_t to);
std::size_t scan_avx2(const unsigned char* text, std::size_t from, std::size_t to);

}  // namespace lanes
}  // namespace cmdmute
