// Built for AVX2; run only where the processor has it (lanes/x86/choose.cpp).
#include "block_marks.h"
#include "lanes/avx2/lanes.h"

namespace cmdmute::lanes {

std::size_t scan_avx2(const unsigned char* text, std::size_t from, std::size_t to) {
  return scan_hits<Avx2>(text, from, to);
}

}  // namespace cmdmute::lanes
