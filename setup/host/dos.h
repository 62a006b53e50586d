// setup's one seam to the operating system: the four program-start
// operations of the platform the kit was made for, declared here on our own
// terms. Each host has a backend behind these declarations.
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
APIRET DosQueryPathInfo(const char* path, ULONG info_level, FILESTATUS3* info);

// DosSearchPath: the current directory first, then the directories of the
// list itself.
constexpr ULONG SEARCH_CUR_DIRECTORY = 1;
APIRET DosSearchPath(ULONG control, const char* path_list, const char* file_name, char* result, ULONG result_size);

// DosExecPgm. `arguments` holds NUL-terminated strings closed by an empty
// one: the program-name string, then the argument string. `environment` is
// a vector of NAME=value strings, ended by a null pointer.
constexpr ULONG EXEC_SYNC = 0;
constexpr ULONG TC_EXIT = 0;         // ended through its own process exit
constexpr ULONG TC_TRAP = 2;         // ended by a processor exception
constexpr ULONG TC_KILLPROCESS = 3;  // ended by another's request
struct RESULTCODES {
  ULONG codeTerminate;
  ULONG codeResult;
};
APIRET DosExecPgm(ULONG exec_flags, const char* arguments, const char* const* environment, RESULTCODES* result,
                  const char* program);

// DosExit.
constexpr ULONG EXIT_PROCESS = 1;
[[noreturn]] void DosExit(ULONG action, ULONG result);

// Environment names: does `entry` begin with `name` (`length` characters)
// by the host's own rule? Exact case on POSIX; any case on Windows, where the
// system itself matches them so and spells them ComSpec and Path.
bool name_matches(const char* entry, const char* name, std::size_t length);

// One line on standard error for a processor exception, then the host's
// default end. Interrupts and end requests are left alone.
void install_fault_report(const char* program);

}  // namespace setup::dos
