// Where the C library does not tell, the processor is asked.
#include <cpuid.h>

#include "lanes/x86/avx2_usable.h"

namespace cmdmute::lanes {

bool avx2_usable() {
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

}  // namespace cmdmute::lanes
