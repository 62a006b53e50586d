#pragma once

namespace cmdmute::lanes {

// Can this process use AVX2: the processor has it and the system saves
// the vector registers' upper halves?
bool avx2_usable();

}  // namespace cmdmute::lanes
