// AVX2 where the processor has it, else SSE2, which every x86-64 one has.
#include "block_marks.h"

namespace cmdmute {

HitScan hit_scan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? lanes::scan_avx2 : lanes::scan_sse2;
}

}  // namespace cmdmute
