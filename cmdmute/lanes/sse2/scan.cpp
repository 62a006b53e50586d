/*
 * Builds the scan that hit_scan() hands out from scan_hits and Sse2's sixteen-byte lanes.
 */
#include "block_marks.h"
#include "lanes/sse2/lanes.h"

namespace cmdmute::lanes {

std::size_t scan_sse2(const unsigned char* text, std::size_t from, std::size_t to) {
  return scan_hits<Sse2>(text, from, to);
}

}  // namespace cmdmute::lanes
