#include "block_marks.h"

#include "lanes.h"

namespace cmdmute {

namespace {

constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCaseBit = 0x20;

}  // namespace

// Each sixteen bytes' marks take their sixteen bits of the word, the
// earliest byte lowest, in either byte order.
void mark_block(const unsigned char* text, std::size_t words, std::uint64_t* lf, std::uint64_t* blank_st) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t lf_word = 0;
    std::uint64_t st_word = 0;
    for (std::size_t lane = 0; lane < kMarkWord; lane += lanes::kWidth) {
      const unsigned char* p = text + w * kMarkWord + lane;
      const lanes::Lanes here = lanes::load(p);
      const lanes::Lanes st = lanes::both(
          lanes::equal(here, ' '), lanes::both(lanes::equal(lanes::with_bits(lanes::load(p + 1), kCaseBit), 's'),
                                               lanes::equal(lanes::with_bits(lanes::load(p + 2), kCaseBit), 't')));
      lf_word |= std::uint64_t{lanes::bits(lanes::equal(here, kLF))} << lane;
      st_word |= std::uint64_t{lanes::bits(st)} << lane;
    }
    lf[w] = lf_word;
    blank_st[w] = st_word;
  }
}

}  // namespace cmdmute
