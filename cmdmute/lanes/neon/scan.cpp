/*
 * Binds the shared scan_hits template to NEON; hit_scan() returns it without a processor check.
 */
#include "block_marks.h"
#include "lanes/neon/lanes.h"

namespace cmdmute {

namespace {

std::size_t scan_neon(const unsigned char* text, std::size_t from, std::size_t to) {
  return lanes::scan_hits<lanes::Neon>(text, from, to);
}

}  // namespace

HitScan hit_scan() { return scan_neon; }

}  // namespace cmdmute
