/*
 * Draws random bytes from the host and turns each into one letter or digit after a fixed prefix.
 */
#include "hidden_name.h"

#include <cstring>

#include "host/host.h"

namespace cmdmute {

bool hidden_name(char (&out)[kHiddenNameSize]) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr char kPrefix[] = ".cmdmute-";
  constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
  constexpr std::size_t kTail = kHiddenNameSize - 1 - kPrefixSize;
  unsigned char random[kTail];
  if (!host::fs().random_bytes(random, sizeof random)) return false;
  std::memcpy(out, kPrefix, kPrefixSize);
  // The modulus leaves out the NUL that sizeof counts: 62 characters, so byte 61 gives '9' and 62
  // wraps to 'A'.
  for (std::size_t i = 0; i < kTail; ++i) out[kPrefixSize + i] = kLetters[random[i] % (sizeof kLetters - 1)];
  out[kHiddenNameSize - 1] = '\0';
  return true;
}

}  // namespace cmdmute
