#include "block_marks.h"

#include <bit>
#include <cstring>

#include "lanes.h"

namespace cmdmute {

namespace {

constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCaseBit = 0x20;

}  // namespace

// Each sixteen bytes' marks go straight into their two bytes of the word,
// which on a little-endian processor hold its bits in order.
void mark_block(const unsigned char* text, std::size_t words, std::uint64_t* lf, std::uint64_t* blank_st) {
  static_assert(std::endian::native == std::endian::little, "the lowest bit must be the earliest byte");
  auto* const lf_bytes = reinterpret_cast<unsigned char*>(lf);
  auto* const st_bytes = reinterpret_cast<unsigned char*>(blank_st);
  for (std::size_t w = 0; w < words; ++w) {
    for (std::size_t lane = 0; lane < kMarkWord; lane += lanes::kWidth) {
      const unsigned char* p = text + w * kMarkWord + lane;
      const lanes::Lanes here = lanes::load(p);
      const lanes::Lanes st = lanes::both(
          lanes::equal(here, ' '), lanes::both(lanes::equal(lanes::with_bits(lanes::load(p + 1), kCaseBit), 's'),
                                               lanes::equal(lanes::with_bits(lanes::load(p + 2), kCaseBit), 't')));
      const auto lf_bits = static_cast<std::uint16_t>(lanes::bits(lanes::equal(here, kLF)));
      const auto st_bits = static_cast<std::uint16_t>(lanes::bits(st));
      std::memcpy(lf_bytes + w * sizeof *lf + lane / 8, &lf_bits, sizeof lf_bits);
      std::memcpy(st_bytes + w * sizeof *blank_st + lane / 8, &st_bits, sizeof st_bits);
    }
  }
}

}  // namespace cmdmute
