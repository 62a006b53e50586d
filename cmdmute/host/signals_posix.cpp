// POSIX: a write to a pipe without a reader raises SIGPIPE, and one past the
// file size limit SIGXFSZ; both end the process by default. Ignored, the
// write fails with EPIPE or EFBIG, and the run takes its own way out: the
// status of the table, the incomplete tmp.cmd removed.
#include <signal.h>

#include <cstring>
#include <initializer_list>

#include "host.h"

namespace cmdmute::host {

void keep_refused_writes_as_errors() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) sigaction(signal_number, &ignore, nullptr);
}

}  // namespace cmdmute::host
