// POSIX errno values for each kind of failure.
#include <cerrno>

#include "host_errors.h"

namespace testkit {

ErrorLists lookup_errors() {
  return {{ENOENT}, {ENOTDIR}, {EINVAL, EILSEQ}, {ENAMETOOLONG}, {ELOOP}, {EACCES, EPERM}, {ENOMEM}, {EIO, EOVERFLOW}};
}

ErrorLists start_errors() { return {{ENOENT, ENOTDIR}, {ENOEXEC}, {ENOMEM, E2BIG}, {EACCES, EPERM, ETXTBSY, EIO}}; }

}  // namespace testkit
