// Stands in for the C library's fcntl in the test program, so that a test can
// make one kind of call fail inside a run in the test process.
#include "fcntl_faults_posix.h"

#include "real_call_posix.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace testkit {

FcntlFault g_fcntl_fault = FcntlFault::none;

}  // namespace testkit

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  using Real = int (*)(int, int, ...);
  static const Real real = testkit::real_call<Real>("fcntl", "fcntl64", "__fcntl_time64");
  using testkit::FcntlFault;
  if (testkit::g_fcntl_fault == FcntlFault::setfl_on_writer && command == F_SETFL &&
      (real(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    errno = EIO;
    return -1;
  }
  if (testkit::g_fcntl_fault == FcntlFault::write_lock_taken && command == F_OFD_SETLK) {
    errno = EAGAIN;
    return -1;
  }
  return real(fd, command, argument);
}
