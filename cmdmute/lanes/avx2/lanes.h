// Thirty-two bytes at a time with AVX2, where the processor has it.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace cmdmute::lanes {

struct Avx2 {
  static constexpr std::size_t kWidth = 32;
  using Lanes = __m256i;

  static Lanes load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  // All ones in each lane equal to `byte`, all zeros in the others.
  static Lanes equal(Lanes x, unsigned char byte) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(byte)));
  }
  // Each lane with the bits of `byte` set as well.
  static Lanes with_bits(Lanes x, unsigned char byte) {
    return _mm256_or_si256(x, _mm256_set1_epi8(static_cast<char>(byte)));
  }
  static Lanes both(Lanes a, Lanes b) { return _mm256_and_si256(a, b); }
  static Lanes either(Lanes a, Lanes b) { return _mm256_or_si256(a, b); }
  static Lanes but_not(Lanes a, Lanes b) { return _mm256_andnot_si256(b, a); }
  // One bit for each lane of a mask from equal(), the first lane lowest.
  static std::uint32_t bits(Lanes mask) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask)); }
};

}  // namespace cmdmute::lanes
