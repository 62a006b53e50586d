// SSE2 alone, where the build asks for it.
#include "block_marks.h"

namespace cmdmute {

HitScan hit_scan() { return lanes::scan_sse2; }

}  // namespace cmdmute
