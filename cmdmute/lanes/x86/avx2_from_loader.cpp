// The C library's loader has asked the processor already, at the start of
// every process; its answer costs nothing, where each question to the
// processor traps to the hypervisor in a virtual machine (microseconds).
// It also follows what the user turned off through the library's tunables.
#include <sys/platform/x86.h>

#include "lanes/x86/avx2_usable.h"

namespace cmdmute::lanes {

bool avx2_usable() { return CPU_FEATURE_ACTIVE(AVX2); }

}  // namespace cmdmute::lanes
