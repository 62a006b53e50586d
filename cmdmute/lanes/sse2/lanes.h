// Sixteen bytes at a time with SSE2, which every x86-64 CPU has.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace cmdmute::lanes {

constexpr std::size_t kWidth = 16;

struct Lanes {
  __m128i v;
};

inline Lanes load(const unsigned char* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }

inline void store(unsigned char* p, Lanes x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v); }

// All ones in each lane equal to `byte`, all zeros in the others.
inline Lanes equal(Lanes x, unsigned char byte) {
  return {_mm_cmpeq_epi8(x.v, _mm_set1_epi8(static_cast<char>(byte)))};
}

// Each lane with the bits of `byte` set as well.
inline Lanes with_bits(Lanes x, unsigned char byte) {
  return {_mm_or_si128(x.v, _mm_set1_epi8(static_cast<char>(byte)))};
}

inline Lanes both(Lanes a, Lanes b) { return {_mm_and_si128(a.v, b.v)}; }

// One bit for each lane of a mask from equal(), the first lane lowest.
inline std::uint32_t bits(Lanes mask) { return static_cast<std::uint32_t>(_mm_movemask_epi8(mask.v)); }

// Counts in each lane, for tallying masks from equal(): none yet.
inline Lanes no_counts() { return {_mm_setzero_si128()}; }

// One more in each lane set in a mask from equal(); a lane counts to 255.
inline Lanes count_in(Lanes counts, Lanes mask) { return {_mm_sub_epi8(counts.v, mask.v)}; }

// The sum of all lanes' counts.
inline std::size_t total(Lanes counts) {
  const __m128i halves = _mm_sad_epu8(counts.v, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) + static_cast<std::size_t>(_mm_extract_epi16(halves, 4));
}

}  // namespace cmdmute::lanes
