// Preloaded into a cmdmute run, it makes one kind of fcntl call fail, as
// CMDKIT_SHIM says, so that a refusal right after tmp.cmd was created can be
// seen from outside:
//   setfl      F_SETFL on a file open for writing fails with EIO (a check
//              that fails)
//   ofd-taken  every whole-file write lock of the second kind is refused, as
//              if another run held it (the file is then that run's)
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  using Real = int (*)(int, int, ...);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fcntl"));
  const char* mode = std::getenv("CMDKIT_SHIM");
  if (mode != nullptr && std::strcmp(mode, "setfl") == 0 && command == F_SETFL &&
      (real(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    errno = EIO;
    return -1;
  }
  if (mode != nullptr && std::strcmp(mode, "ofd-taken") == 0 && command == F_OFD_SETLK) {
    errno = EAGAIN;
    return -1;
  }
  return real(fd, command, argument);
}
