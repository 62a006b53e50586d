// AVX2 where the processor and the system have it, else SSE2, which every
// x86-64 processor has. Asked here, when a file is rewritten, rather than
// by the compiler's own check, whose set-up runs at every start.
#include <cpuid.h>

#include "block_marks.h"

namespace cmdmute {

namespace {

bool has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  constexpr unsigned kOsSaves = 1u << 27;
  constexpr unsigned kAvx = 1u << 28;
  if ((c & kOsSaves) == 0 || (c & kAvx) == 0) return false;
  // The system saves the vector registers' upper halves.
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6u) != 6u) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  constexpr unsigned kAvx2 = 1u << 5;
  return (b & kAvx2) != 0;
}

}  // namespace

HitScan hit_scan() { return has_avx2() ? lanes::scan_avx2 : lanes::scan_sse2; }

}  // namespace cmdmute
