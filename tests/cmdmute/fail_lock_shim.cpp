// Preloaded into a cmdmute run: every whole-file write lock of the kind a
// writer takes after creating its file is refused, as if another process
// held one, so that the refusal path right after a creation can be seen.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_OFD_SETLK) {
    errno = EAGAIN;
    return -1;
  }
  using Real = int (*)(int, int, ...);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fcntl"));
  return real(fd, command, argument);
}
