// Sixteen bytes at a time with SSE2, which every x86-64 CPU has.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace cmdmute::lanes {

struct Sse2 {
  static constexpr std::size_t kWidth = 16;
  using Lanes = __m128i;

  static Lanes load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // All ones in each lane equal to `byte`, all zeros in the others.
  static Lanes equal(Lanes x, unsigned char byte) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(byte))); }
  // Each lane with the bits of `byte` set as well.
  static Lanes with_bits(Lanes x, unsigned char byte) { return _mm_or_si128(x, _mm_set1_epi8(static_cast<char>(byte))); }
  static Lanes both(Lanes a, Lanes b) { return _mm_and_si128(a, b); }
  static Lanes either(Lanes a, Lanes b) { return _mm_or_si128(a, b); }
  static Lanes but_not(Lanes a, Lanes b) { return _mm_andnot_si128(b, a); }
  // One bit for each lane of a mask from equal(), the first lane lowest.
  static std::uint32_t bits(Lanes mask) { return static_cast<std::uint32_t>(_mm_movemask_epi8(mask)); }
};

}  // namespace cmdmute::lanes
