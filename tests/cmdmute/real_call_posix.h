// The C library's own function behind a call that the test program stands
// in for. On a 32-bit host with 64-bit offsets and times the headers send
// some calls to other entry points (stat to __stat64_time64, for one), and
// the stand-in, declared by the same headers, takes that name too: the
// real call must be looked up under it, or the wrong structure comes back.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <ctime>

namespace testkit {

template <typename F>
F real_call(const char* plain, const char* offset64, const char* time64) {
  constexpr bool k32Bit = sizeof(long) == 4;
  const char* name = k32Bit && sizeof(std::time_t) == 8 ? time64 : k32Bit && sizeof(off_t) == 8 ? offset64 : plain;
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace testkit
