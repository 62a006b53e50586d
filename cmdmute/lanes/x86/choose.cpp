// AVX2 where the processor and the system have it, else SSE2, which every
// x86-64 processor has. Asked when a file is rewritten, rather than by the
// compiler's own check, whose set-up runs at every start.
#include "block_marks.h"
#include "lanes/x86/avx2_usable.h"

namespace cmdmute {

HitScan hit_scan() { return lanes::avx2_usable() ? lanes::scan_avx2 : lanes::scan_sse2; }

}  // namespace cmdmute
