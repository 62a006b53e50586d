#include "launch.h"

#include <cstdio>
#include <cstring>

#include "environment.h"
#include "host/host.h"

namespace setup {

namespace {

using namespace dos;

constexpr char kCommand[] = "install";
constexpr char kSwitch[] = "/c ";
constexpr char kProcessorFile[] = "CMD.EXE";
constexpr char kProcessorName[] = "cmd.exe";
constexpr int kFailed = -1;
constexpr int kAbnormal = 99;

// Codes of the path query that only say "no usable command processor here".
bool means_unusable(APIRET code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_PATH;
}

// The line, then the end of the process with 99. The host's DosExit does
// not return; where a test's does, the status comes back from here instead.
int fatal_stop(const char* what, APIRET code) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "setup: %s (error %lu)\n", what, code);
  // A line that cannot be delivered changes nothing else.
  if (length > 0) calls().write_error(line, static_cast<std::size_t>(length));
  calls().exit(EXIT_PROCESS, kAbnormal);
  return kAbnormal;
}

}  // namespace

int main_routine(const char* const* environment) {
  const Calls& os = calls();
  char found[CCHMAXPATH];
  const char* program = nullptr;
  const char* program_name = nullptr;

  if (const char* comspec = find_variable(environment, "COMSPEC")) {
    FILESTATUS3 info;
    const APIRET code = os.query_path_info(comspec, FIL_STANDARD, &info);
    if (code == NO_ERROR && (info.attrFile & FILE_DIRECTORY) == 0) {
      program = comspec;
      program_name = comspec;
    } else if (code != NO_ERROR && !means_unusable(code)) {
      return fatal_stop("cannot look up the command processor named by COMSPEC", code);
    }
  }

  if (program == nullptr) {
    const char* path = find_variable(environment, "PATH");
    if (path == nullptr) return kFailed;
    const APIRET code = os.search_path(SEARCH_CUR_DIRECTORY, path, kProcessorFile, found, sizeof found);
    if (code == ERROR_FILE_NOT_FOUND) return kFailed;
    if (code != NO_ERROR) return fatal_stop("cannot search PATH for the command processor", code);
    program = found;
    program_name = kProcessorName;
  }

  // The program-name string, then "/c install", then the closing empty string.
  char arguments[CCHMAXPATH + sizeof kSwitch + sizeof kCommand + 1];
  const std::size_t name_length = std::strlen(program_name);
  if (name_length + 1 + sizeof kSwitch + sizeof kCommand > sizeof arguments) return kFailed;
  char* at = arguments;
  std::memcpy(at, program_name, name_length + 1);
  at += name_length + 1;
  std::memcpy(at, kSwitch, sizeof kSwitch - 1);
  at += sizeof kSwitch - 1;
  std::memcpy(at, kCommand, sizeof kCommand);
  at += sizeof kCommand;
  *at = '\0';

  // setup changes nothing in its environment, so the processor gets it whole,
  // as the process holds it (null: the caller's own, as on the platform),
  // not the strings the lookups above read.
  RESULTCODES result{};
  if (os.exec_pgm(EXEC_SYNC, arguments, nullptr, &result, program) != NO_ERROR) return kFailed;
  if (result.codeTerminate != TC_EXIT) return kAbnormal;
  return static_cast<int>(result.codeResult);
}

}  // namespace setup
