// Sixteen bytes at a time in plain code, for CPUs without a vector
// unit of their own here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cmdmute::lanes {

constexpr std::size_t kWidth = 16;

struct Lanes {
  unsigned char b[kWidth];
};

inline Lanes load(const unsigned char* p) {
  Lanes x;
  std::memcpy(x.b, p, kWidth);
  return x;
}

inline void store(unsigned char* p, const Lanes& x) { std::memcpy(p, x.b, kWidth); }

// All ones in each lane equal to `byte`, all zeros in the others.
inline Lanes equal(const Lanes& x, unsigned char byte) {
  Lanes mask;
  for (std::size_t i = 0; i < kWidth; ++i) mask.b[i] = x.b[i] == byte ? 0xFF : 0x00;
  return mask;
}

// Each lane with the bits of `byte` set as well.
inline Lanes with_bits(const Lanes& x, unsigned char byte) {
  Lanes out;
  for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = static_cast<unsigned char>(x.b[i] | byte);
  return out;
}

inline Lanes both(const Lanes& a, const Lanes& b) {
  Lanes out;
  for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = a.b[i] & b.b[i];
  return out;
}

// One bit for each lane of a mask from equal(), the first lane lowest.
inline std::uint32_t bits(const Lanes& mask) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < kWidth; ++i) out |= static_cast<std::uint32_t>(mask.b[i] & 1u) << i;
  return out;
}

// Counts in each lane, for tallying masks from equal(): none yet.
inline Lanes no_counts() { return Lanes{}; }

// One more in each lane set in a mask from equal(); a lane counts to 255.
inline Lanes count_in(const Lanes& counts, const Lanes& mask) {
  Lanes out;
  for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = static_cast<unsigned char>(counts.b[i] + (mask.b[i] & 1u));
  return out;
}

// The sum of all lanes' counts.
inline std::size_t total(const Lanes& counts) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < kWidth; ++i) sum += counts.b[i];
  return sum;
}

}  // namespace cmdmute::lanes
