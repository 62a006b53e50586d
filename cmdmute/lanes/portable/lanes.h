// Sixteen bytes at a time in plain code, for CPUs without a vector unit of
// their own here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cmdmute::lanes {

struct Portable {
  static constexpr std::size_t kWidth = 16;
  struct Lanes {
    unsigned char b[kWidth];
  };

  static Lanes load(const unsigned char* p) {
    Lanes x;
    std::memcpy(x.b, p, kWidth);
    return x;
  }
  // All ones in each lane equal to `byte`, all zeros in the others.
  static Lanes equal(const Lanes& x, unsigned char byte) {
    Lanes mask;
    for (std::size_t i = 0; i < kWidth; ++i) mask.b[i] = x.b[i] == byte ? 0xFF : 0x00;
    return mask;
  }
  // Each lane with the bits of `byte` set as well.
  static Lanes with_bits(const Lanes& x, unsigned char byte) {
    Lanes out;
    for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = static_cast<unsigned char>(x.b[i] | byte);
    return out;
  }
  static Lanes both(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = a.b[i] & b.b[i];
    return out;
  }
  static Lanes either(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = a.b[i] | b.b[i];
    return out;
  }
  static Lanes but_not(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t i = 0; i < kWidth; ++i) out.b[i] = static_cast<unsigned char>(a.b[i] & ~b.b[i]);
    return out;
  }
  // One bit for each lane of a mask from equal(), the first lane lowest.
  static std::uint32_t bits(const Lanes& mask) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < kWidth; ++i) out |= static_cast<std::uint32_t>(mask.b[i] & 1u) << i;
    return out;
  }
};

}  // namespace cmdmute::lanes
