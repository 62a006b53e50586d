// Sixteen bytes at a time with SSE2, which every x86-64 processor has.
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

// All ones in each lane that holds `byte`, all zeros in the others.
inline Lanes equal(Lanes x, unsigned char byte) {
  return {_mm_cmpeq_epi8(x.v, _mm_set1_epi8(static_cast<char>(byte)))};
}

// Each lane with the bits of `byte` set as well.
inline Lanes with_bits(Lanes x, unsigned char byte) {
  return {_mm_or_si128(x.v, _mm_set1_epi8(static_cast<char>(byte)))};
}

inline Lanes either(Lanes a, Lanes b) { return {_mm_or_si128(a.v, b.v)}; }

inline Lanes both(Lanes a, Lanes b) { return {_mm_and_si128(a.v, b.v)}; }

// One bit for each lane of a mask from equal(), the first lane lowest.
inline std::uint32_t bits(Lanes mask) { return static_cast<std::uint32_t>(_mm_movemask_epi8(mask.v)); }

}  // namespace cmdmute::lanes
