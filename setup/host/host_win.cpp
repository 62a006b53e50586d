// Windows backend of setup's program-start layer.
#include <windows.h>

#include <cstdio>
#include <cstring>

// windows.h spells some of the layer's return codes as macros of its own
// (mostly with the same numbers); the Windows codes this file reads are kept
// under names of their own first.
namespace win {
constexpr DWORD kFileNotFound = ERROR_FILE_NOT_FOUND;                       // 2
constexpr DWORD kPathNotFound = ERROR_PATH_NOT_FOUND;                       // 3
constexpr DWORD kAccessDenied = ERROR_ACCESS_DENIED;                        // 5
constexpr DWORD kNotEnoughMemory = ERROR_NOT_ENOUGH_MEMORY;                 // 8
constexpr DWORD kOutOfMemory = ERROR_OUTOFMEMORY;                           // 14
constexpr DWORD kInvalidDrive = ERROR_INVALID_DRIVE;                        // 15
constexpr DWORD kBadNetPath = ERROR_BAD_NETPATH;                            // 53
constexpr DWORD kBadNetName = ERROR_BAD_NET_NAME;                           // 67
constexpr DWORD kInvalidName = ERROR_INVALID_NAME;                          // 123
constexpr DWORD kBadPathName = ERROR_BAD_PATHNAME;                          // 161
constexpr DWORD kBadExeFormat = ERROR_BAD_EXE_FORMAT;                       // 193
constexpr DWORD kExeMachineTypeMismatch = ERROR_EXE_MACHINE_TYPE_MISMATCH;  // 216
constexpr DWORD kInvalidExeSignature = ERROR_INVALID_EXE_SIGNATURE;         // 191
constexpr DWORD kFileNameTooLong = ERROR_FILENAME_EXCED_RANGE;              // 206
constexpr DWORD kDirectoryName = ERROR_DIRECTORY;                           // 267
constexpr DWORD kCantResolveFileName = ERROR_CANT_RESOLVE_FILENAME;         // 1921
}  // namespace win

#undef NO_ERROR
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_GEN_FAILURE
#undef ERROR_INVALID_PARAMETER
#undef ERROR_BUFFER_OVERFLOW
#undef ERROR_INVALID_NAME
#undef ERROR_BAD_EXE_FORMAT
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_INVALID_PATH

#include "host.h"

namespace setup::dos {

namespace {

// How Windows' failures of a path query read as the platform's codes. Only
// the first rows (up to 1921) make a command processor's path unusable; the
// rest lead to the fatal stop.
//
//   2 file not found                       ERROR_FILE_NOT_FOUND         2
//   3 path not found (also a path through
//     a file), 15 no such drive, 53 and 67
//     no such network path, 267 not a
//     folder name                          ERROR_PATH_NOT_FOUND         3
//   123 invalid name, 161 bad path name    ERROR_INVALID_NAME         123
//   206 name too long, 260 or more         ERROR_FILENAME_EXCED_RANGE 206
//   1921 a loop of links                   ERROR_INVALID_PATH         253
//   5 access denied                        ERROR_ACCESS_DENIED          5
//   8, 14 out of memory                    ERROR_NOT_ENOUGH_MEMORY      8
//   anything else (21 not ready, 32
//     sharing violation, 1117 I/O, ...)    ERROR_GEN_FAILURE           31
APIRET from_query_error(DWORD error) {
  switch (error) {
    case win::kFileNotFound:
      return ERROR_FILE_NOT_FOUND;
    case win::kPathNotFound:
    case win::kInvalidDrive:
    case win::kBadNetPath:
    case win::kBadNetName:
    case win::kDirectoryName:
      return ERROR_PATH_NOT_FOUND;
    case win::kInvalidName:
    case win::kBadPathName:
      return ERROR_INVALID_NAME;
    case win::kFileNameTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case win::kCantResolveFileName:
      return ERROR_INVALID_PATH;
    case win::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case win::kNotEnoughMemory:
    case win::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

APIRET from_exec_error(DWORD error) {
  switch (error) {
    case win::kFileNotFound:
    case win::kPathNotFound:
      return ERROR_FILE_NOT_FOUND;
    case win::kBadExeFormat:
    case win::kExeMachineTypeMismatch:
    case win::kInvalidExeSignature:
      return ERROR_BAD_EXE_FORMAT;
    case win::kNotEnoughMemory:
    case win::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Exit codes that mean the processor ended abnormally; every other code,
// 0xFFFFFFFF (exit /b -1) too, is a result code. A program that ends itself
// with one of these codes cannot be told from one that crashed.
//
//   0xC0000005 access violation           0xC0000094 integer divide by zero
//   0xC0000006 in-page error              0xC0000095 integer overflow
//   0xC000001D illegal instruction        0xC0000096 privileged instruction
//   0xC0000025 noncontinuable exception   0xC00000FD stack overflow
//   0xC0000026 invalid disposition        0xC0000374 heap corruption
//   0xC000008C array bounds exceeded      0xC0000409 stack buffer overrun,
//   0xC000008D-0xC0000093 floating point             fast fail
//   0x80000002 misaligned data            0x80000003 breakpoint
//   0x80000004 single step                                       -> TC_TRAP
//   0xC000013A ended by Ctrl+C or Ctrl+Break             -> TC_KILLPROCESS
ULONG termination_of(DWORD code) {
  switch (code) {
    case 0xC0000005:
    case 0xC0000006:
    case 0xC000001D:
    case 0xC0000025:
    case 0xC0000026:
    case 0xC000008C:
    case 0xC000008D:
    case 0xC000008E:
    case 0xC000008F:
    case 0xC0000090:
    case 0xC0000091:
    case 0xC0000092:
    case 0xC0000093:
    case 0xC0000094:
    case 0xC0000095:
    case 0xC0000096:
    case 0xC00000FD:
    case 0xC0000374:
    case 0xC0000409:
    case 0x80000002:
    case 0x80000003:
    case 0x80000004:
      return TC_TRAP;
    case 0xC000013A:
      return TC_KILLPROCESS;
    default:
      return TC_EXIT;
  }
}

// The attributes and size of what `path` names; a link or junction counts as
// what it leads to, as a POSIX stat sees it, so a dangling one is not there.
// 0, or Windows' error code.
DWORD query(const char* path, DWORD* attributes, ULONG* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return GetLastError();
  *attributes = data.dwFileAttributes;
  *size = data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(file, &info);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!known) return error;
  *attributes = info.dwFileAttributes;
  *size = info.nFileSizeLow;
  return 0;
}

enum class Found { no, yes, too_long };

// The file system matches names in any case here, so asking for the name is
// enough. The result is the match's full name.
Found search_directory(const char* directory, std::size_t length, const char* file_name, char* result,
                       ULONG result_size) {
  char candidate[MAX_PATH];
  const bool separator = length > 0 && (directory[length - 1] == '\\' || directory[length - 1] == '/');
  const int written = std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(length), directory,
                                    separator ? "" : "\\", file_name);
  // A name this long cannot be asked about: the entry is passed over.
  if (written < 0 || written >= static_cast<int>(sizeof candidate)) return Found::no;
  DWORD attributes = 0;
  ULONG size = 0;
  if (query(candidate, &attributes, &size) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Found::no;
  const DWORD full = GetFullPathNameA(candidate, result_size, result, nullptr);
  return full == 0 || full >= result_size ? Found::too_long : Found::yes;
}

// The error mode setup was started with. The fault report sets setup's own
// (no error box, no prompt for a missing disk); the processor, and install,
// must start with the caller's, so it stands only while one is created.
UINT g_caller_error_mode = 0;
bool g_caller_error_mode_known = false;

bool holds_blank(const char* text) { return std::strpbrk(text, " \t") != nullptr; }

// A standard handle as the child inherits it.
HANDLE inherited(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

APIRET win_query_path_info(const char* path, ULONG info_level, FILESTATUS3* info) {
  if (info_level != FIL_STANDARD || path == nullptr || info == nullptr) return ERROR_INVALID_NAME;
  if (path[0] == '\0') return ERROR_FILE_NOT_FOUND;
  if (std::strlen(path) >= CCHMAXPATH) return ERROR_FILENAME_EXCED_RANGE;
  DWORD attributes = 0;
  ULONG size = 0;
  const DWORD error = query(path, &attributes, &size);
  if (error != 0) return from_query_error(error);
  info->cbFile = size;
  info->attrFile = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FILE_DIRECTORY : 0;
  return NO_ERROR;
}

// The next entry of a Path list into `entry` (a string): up to the first ';'
// outside double quotes, the quotes taken out. A ';' inside quotes belongs to
// the folder's name, as in the system's own search. Returns where the entry
// after it begins; `entry` is empty for an empty entry, and for one too long
// to ask about, which is passed over.
const char* next_entry(const char* p, char* entry, std::size_t size) {
  std::size_t used = 0;
  bool quoted = false;
  bool fits = true;
  for (; *p != '\0' && (quoted || *p != ';'); ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (used + 1 < size) {
      entry[used++] = *p;
    } else {
      fits = false;
    }
  }
  entry[fits ? used : 0] = '\0';
  return *p == ';' ? p + 1 : p;
}

APIRET win_search_path(ULONG control, const char* path_list, const char* file_name, char* result, ULONG result_size) {
  if ((control & SEARCH_CUR_DIRECTORY) != 0) {
    const Found found = search_directory(".", 1, file_name, result, result_size);
    if (found != Found::no) return found == Found::yes ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
  }
  char entry[MAX_PATH];
  for (const char* p = path_list; *p != '\0';) {
    p = next_entry(p, entry, sizeof entry);
    // Empty entries are passed over.
    if (entry[0] != '\0') {
      const Found found = search_directory(entry, std::strlen(entry), file_name, result, result_size);
      if (found != Found::no) return found == Found::yes ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

APIRET win_exec_pgm(ULONG exec_flags, const char* arguments, const char* const* environment, RESULTCODES* result,
                    const char* program) {
  if (exec_flags != EXEC_SYNC) return ERROR_INVALID_NAME;
  // The command line: the program-name string, quoted where it holds blanks,
  // then the argument string as it stands.
  const char* tail = arguments + std::strlen(arguments) + 1;
  char line[2 * CCHMAXPATH + 64];
  const char* quote = holds_blank(arguments) ? "\"" : "";
  const int written = std::snprintf(line, sizeof line, "%s%s%s%s%s", quote, arguments, quote, *tail ? " " : "", tail);
  if (written < 0 || written >= static_cast<int>(sizeof line)) return ERROR_NOT_ENOUGH_MEMORY;
  // The processor inherits the process's own block, whole: every string in
  // order (the per-drive folders "=D:=D:\..." too), its UTF-16 characters,
  // whatever its size. A block rebuilt from the C runtime's narrow strings
  // would lose what the code page cannot hold, so none is built.
  if (environment != nullptr) return ERROR_INVALID_PARAMETER;

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited(STD_INPUT_HANDLE);
  startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
  startup.hStdError = inherited(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  const UINT own_error_mode = GetErrorMode();
  if (g_caller_error_mode_known) SetErrorMode(g_caller_error_mode);
  const BOOL created = CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  SetErrorMode(own_error_mode);
  if (!created) return from_exec_error(error);
  CloseHandle(process.hThread);
  DWORD code = 0;
  const bool ended =
      WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!ended) return ERROR_GEN_FAILURE;
  result->codeTerminate = termination_of(code);
  result->codeResult = code;
  return NO_ERROR;
}

int win_write_error(const char* text, std::size_t length) {
  // A text stream: each LF leaves as CR LF.
  return std::fwrite(text, 1, length, stderr) == length && std::fflush(stderr) == 0 ? static_cast<int>(length) : -1;
}

bool win_name_matches(const char* entry, const char* name, std::size_t length) {
  // The system's rule, for the names setup asks about (ASCII).
  for (std::size_t i = 0; i < length; ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (entry[i] == '\0' || fold(entry[i]) != fold(name[i])) return false;
  }
  return true;
}

void win_exit(ULONG action, ULONG result) {
  (void)action;  // one thread: ending the thread ends the process
  ExitProcess(result);
}

constexpr Calls kWindows = {
    .query_path_info = win_query_path_info,
    .search_path = win_search_path,
    .exec_pgm = win_exec_pgm,
    .exit = win_exit,
    .write_error = win_write_error,
    .name_matches = win_name_matches,
};

}  // namespace

const Calls& native_calls() { return kWindows; }

// Windows ends no process for a refused write and reports a child's end
// whatever the caller did; only the error mode is the caller's to keep.
void settle_process_state() {
  g_caller_error_mode = GetErrorMode();
  g_caller_error_mode_known = true;
}

}  // namespace setup::dos
