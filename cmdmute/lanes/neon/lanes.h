// Sixteen bytes at a time with NEON, which every AArch64 CPU has.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace cmdmute::lanes {

constexpr std::size_t kWidth = 16;

struct Lanes {
  uint8x16_t v;
};

inline Lanes load(const unsigned char* p) { return {vld1q_u8(p)}; }

inline void store(unsigned char* p, Lanes x) { vst1q_u8(p, x.v); }

// All ones in each lane equal to `byte`, all zeros in the others.
inline Lanes equal(Lanes x, unsigned char byte) { return {vceqq_u8(x.v, vdupq_n_u8(byte))}; }

// Each lane with the bits of `byte` set as well.
inline Lanes with_bits(Lanes x, unsigned char byte) { return {vorrq_u8(x.v, vdupq_n_u8(byte))}; }

inline Lanes both(Lanes a, Lanes b) { return {vandq_u8(a.v, b.v)}; }

// One bit for each lane of a mask from equal(), the first lane lowest: each
// lane keeps its own bit of a byte, and each half adds up to one byte.
inline std::uint32_t bits(Lanes mask) {
  static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighed = vandq_u8(mask.v, vld1q_u8(kWeights));
  return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighed))) |
         static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighed))) << 8;
}

// Counts in each lane, for tallying masks from equal(): none yet.
inline Lanes no_counts() { return {vdupq_n_u8(0)}; }

// One more in each lane set in a mask from equal(); a lane counts to 255.
inline Lanes count_in(Lanes counts, Lanes mask) { return {vsubq_u8(counts.v, mask.v)}; }

// The sum of all lanes' counts.
inline std::size_t total(Lanes counts) { return static_cast<std::size_t>(vaddlvq_u8(counts.v)); }

}  // namespace cmdmute::lanes
