#include "block_marks.h"

#include "lanes.h"

namespace cmdmute {

namespace {

constexpr unsigned char kLF = 0x0A;

}  // namespace

// Each word's four sixteen-byte marks are put together and stored at once.
void mark_line_ends(const unsigned char* text, std::size_t words, std::uint64_t* lf) {
  static_assert(kMarkWord == 4 * lanes::kWidth);
  for (std::size_t w = 0; w < words; ++w) {
    const unsigned char* const p = text + w * kMarkWord;
    std::uint64_t bits = 0;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      bits |= std::uint64_t{lanes::bits(lanes::equal(lanes::load(p + lane * lanes::kWidth), kLF))}
              << (lane * lanes::kWidth);
    }
    lf[w] = bits;
  }
}

}  // namespace cmdmute
