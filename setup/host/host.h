// setup's one seam to the operating system: the program-start operations of
// the platform the kit was made for, declared here on our own terms, and
// called through one table of functions. Each host has a backend that fills
// the table; a test puts a scripted one in its place.
#pragma once

#include <cstddef>

namespace setup::dos {

using ULONG = unsigned long;
using APIRET = ULONG;

// Return codes.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_GEN_FAILURE = 31;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_BAD_EXE_FORMAT = 193;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
constexpr APIRET ERROR_INVALID_PATH = 253;

// Names and full paths hold fewer characters than this.
constexpr std::size_t CCHMAXPATH = 260;

// DosQueryPathInfo.
constexpr ULONG FIL_STANDARD = 1;
constexpr ULONG FILE_DIRECTORY = 0x10;
struct FILESTATUS3 {
  ULONG cbFile;
  ULONG attrFile;
};

// DosSearchPath: the current directory first, then the directories of the
// list itself.
constexpr ULONG SEARCH_CUR_DIRECTORY = 1;

// DosExecPgm.
constexpr ULONG EXEC_SYNC = 0;
constexpr ULONG TC_EXIT = 0;         // ended through its own process exit
constexpr ULONG TC_TRAP = 2;         // ended by a processor exception
constexpr ULONG TC_KILLPROCESS = 3;  // ended by another's request
struct RESULTCODES {
  ULONG codeTerminate;
  ULONG codeResult;
};

// DosExit.
constexpr ULONG EXIT_PROCESS = 1;

struct Calls {
  // DosQueryPathInfo: what `path` names, a link counting as what it leads to.
  APIRET (*query_path_info)(const char* path, ULONG info_level, FILESTATUS3* info);
  // DosSearchPath: the full name of the first `file_name` along the list.
  APIRET (*search_path)(ULONG control, const char* path_list, const char* file_name, char* result, ULONG result_size);
  // DosExecPgm. `arguments` holds NUL-terminated strings closed by an empty
  // one: the program-name string, then the argument string. `environment` is
  // null for the caller's own environment, handed on whole as it stands, as
  // on the platform; otherwise a vector of NAME=value strings ended by a null
  // pointer, where the backend can hand that on exactly.
  APIRET(*exec_pgm)
  (ULONG exec_flags, const char* arguments, const char* const* environment, RESULTCODES* result, const char* program);
  // DosExit. The host's own does not return; a test's may, and the caller
  // then goes on as if it had (setup's fatal stop returns its status).
  void (*exit)(ULONG action, ULONG result);
  // A diagnostic line on standard error (LF, CR LF where that is the host's
  // line end): the number of characters handed over, or -1.
  int (*write_error)(const char* text, std::size_t length);
  // Environment names: does `entry` begin with `name` (`length` characters)
  // by the host's own rule? Exact case on POSIX; any case on Windows, where
  // the system itself matches them so and spells them ComSpec and Path.
  bool (*name_matches)(const char* entry, const char* name, std::size_t length);
};

// The backend in use.
const Calls& calls();
// Puts another backend in place and returns the one it replaces.
const Calls* use_calls(const Calls* replacement);
// The host's own backend.
const Calls& native_calls();

// Once, at the start, before install_fault_report: keeps the settings that
// the caller handed on, for the command processor, and sets what setup needs
// for its own sake. POSIX: SIGPIPE ignored, so that a refused write fails
// instead of ending setup, and SIGCHLD at its default, so that the
// processor's end is always seen. Windows: the error mode setup was started
// with, which the fault report then changes for setup alone. DosExecPgm
// starts the processor with the caller's settings of these.
void settle_process_state();

// One line on standard error for a processor exception, then the host's
// default end. Interrupts and end requests are left alone.
void install_fault_report(const char* program);

}  // namespace setup::dos
