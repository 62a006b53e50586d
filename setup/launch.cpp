#include "launch.h"

#include <cstdio>
#include <cstring>

#include "environment.h"
#include "host/dos.h"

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

[[noreturn]] void fatal_stop(const char* what, APIRET code) {
  char line[160];
  std::snprintf(line, sizeof line, "setup: %s (error %lu)\n", what, code);
  std::fputs(line, stderr);
  DosExit(EXIT_PROCESS, kAbnormal);
}

}  // namespace

int main_routine(const char* const* environment) {
  char found[CCHMAXPATH];
  const char* program = nullptr;
  const char* program_name = nullptr;

  if (const char* comspec = find_variable(environment, "COMSPEC")) {
    FILESTATUS3 info;
    const APIRET code = DosQueryPathInfo(comspec, FIL_STANDARD, &info);
    if (code == NO_ERROR && (info.attrFile & FILE_DIRECTORY) == 0) {
      program = comspec;
      program_name = comspec;
    } else if (code != NO_ERROR && !means_unusable(code)) {
      fatal_stop("cannot look up the command processor named by COMSPEC", code);
    }
  }

  if (program == nullptr) {
    const char* path = find_variable(environment, "PATH");
    if (path == nullptr) return kFailed;
    const APIRET code = DosSearchPath(SEARCH_CUR_DIRECTORY, path, kProcessorFile, found, sizeof found);
    if (code == ERROR_FILE_NOT_FOUND) return kFailed;
    if (code != NO_ERROR) fatal_stop("cannot search PATH for the command processor", code);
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

  // The environment goes on exactly as it came, so it is handed over as it stands.
  RESULTCODES result{};
  if (DosExecPgm(EXEC_SYNC, arguments, environment, &result, program) != NO_ERROR) return kFailed;
  if (result.codeTerminate != TC_EXIT) return kAbnormal;
  return static_cast<int>(result.codeResult);
}

}  // namespace setup
