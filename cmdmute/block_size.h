// The size of every read and of every write but the last: a power of two,
// as the file system flushes writes of such a size fastest, and large, as
// each call costs. bench/README.md tells how it was chosen.
#pragma once

#include <cstddef>

namespace cmdmute {

constexpr std::size_t kBlockSize = std::size_t{1} << 17;

}  // namespace cmdmute
