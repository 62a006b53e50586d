// Sixteen bytes at a time with NEON, which every AArch64 CPU has.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace cmdmute::lanes {

struct Neon {
  static constexpr std::size_t kWidth = 16;
  using Lanes = uint8x16_t;

  static Lanes load(const unsigned char* p) { return vld1q_u8(p); }
  // All ones in each lane equal to `byte`, all zeros in the others.
  static Lanes equal(Lanes x, unsigned char byte) { return vceqq_u8(x, vdupq_n_u8(byte)); }
  // Each lane with the bits of `byte` set as well.
  static Lanes with_bits(Lanes x, unsigned char byte) { return vorrq_u8(x, vdupq_n_u8(byte)); }
  static Lanes both(Lanes a, Lanes b) { return vandq_u8(a, b); }
  static Lanes either(Lanes a, Lanes b) { return vorrq_u8(a, b); }
  static Lanes but_not(Lanes a, Lanes b) { return vbicq_u8(a, b); }
  // One bit for each lane of a mask from equal(), the first lane lowest:
  // each lane keeps its own bit of a byte, and each half adds up to one byte.
  static std::uint32_t bits(Lanes mask) {
    static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weighed = vandq_u8(mask, vld1q_u8(kWeights));
    return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighed))) |
           static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighed))) << 8;
  }
};

}  // namespace cmdmute::lanes
