/*
 * Plain-code counterpart of the NEON scan: both define hit_scan(), so a program links only one.
 */
#include "block_marks.h"
#include "lanes/portable/lanes.h"

namespace cmdmute {

namespace {

std::size_t scan_portable(const unsigned char* text, std::size_t from, std::size_t to) {
  return lanes::scan_hits<lanes::Portable>(text, from, to);
}

}  // namespace

HitScan hit_scan() { return scan_portable; }

}  // namespace cmdmute
