#include "launch.h"

#include <cstdio>
#include <cstring>

#include "environment.h"
#include "host/host.h"

namespace setup {

namespace {

using host::Ended;
using host::Found;
using host::Lookup;

constexpr char kProcessorFile[] = "CMD.EXE";
constexpr char kProcessorName[] = "cmd.exe";
// Names and full paths hold fewer characters than this, on the platform the
// kit was made for; a longer COMSPEC names no usable processor.
constexpr std::size_t kNameLimit = 260;
constexpr int kFailed = -1;
constexpr int kAbnormal = 99;

// The line, then the end of the process with 99. The host's exit does not
// return; where a test's does, the status comes back from here instead.
int fatal_stop(const char* what, unsigned long code) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "setup: %s (error %lu)\n", what, code);
  // A line that cannot be delivered changes nothing else.
  if (length > 0) host::calls().write_error(line, static_cast<std::size_t>(length));
  host::calls().exit(kAbnormal);
  return kAbnormal;
}

}  // namespace

int main_routine(const char* const* environment) {
  const host::Calls& os = host::calls();
  char found[kNameLimit];
  const char* program = nullptr;
  const char* program_name = nullptr;

  if (const char* comspec = find_variable(environment, "COMSPEC");
      comspec != nullptr && std::strlen(comspec) < kNameLimit) {
    const Lookup lookup = os.look_up(comspec);
    if (lookup.found == Found::fatal) {
      return fatal_stop("cannot look up the command processor named by COMSPEC", lookup.code);
    }
    if (lookup.found == Found::usable) {
      program = comspec;
      program_name = comspec;
    }
  }

  if (program == nullptr) {
    const char* path = find_variable(environment, "PATH");
    if (path == nullptr) return kFailed;
    const Lookup search = os.search(host::SearchFrom::current_folder_first, path, kProcessorFile, found, sizeof found);
    if (search.found == Found::not_there) return kFailed;
    if (search.found == Found::fatal) return fatal_stop("cannot search PATH for the command processor", search.code);
    program = found;
    program_name = kProcessorName;
  }

  // setup changes nothing in its environment, so the processor gets it whole,
  // as the process holds it, not the strings the lookups above read.
  const char* const arguments[] = {program_name, "/c", "install", nullptr};
  const Ended ended = os.start(program, arguments);
  if (ended.how == Ended::How::never_started) return kFailed;
  if (ended.how == Ended::How::abnormally) return kAbnormal;
  return static_cast<int>(ended.code);
}

}  // namespace setup
