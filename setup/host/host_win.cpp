// Windows backend of setup's host seam.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host.h"

namespace setup::host {

namespace {

// What Windows' answers read as. The lookup's not-there rows make a command
// processor's path unusable; the fatal ones stop setup.
//
//   lookup: a folder                        not there  0
//           2 file not found (also an
//             empty name)                   not there  file_not_found    2
//           3 path not found (also a path
//             through a file), 15 no such
//             drive, 53 and 67 no such
//             network path, 267 not a
//             folder name                   not there  path_not_found    3
//           123 invalid name, 161 bad path  not there  invalid_name    123
//           206 name too long               not there  name_too_long   206
//           1921 a loop of links            not there  invalid_path    253
//           5 access denied                 fatal      access_denied     5
//           8, 14 out of memory             fatal      not_enough_memory 8
//           anything else (21 not ready, 32
//             sharing violation, 1117 I/O)  fatal      general_failure  31
//   search: in no folder                    not there  file_not_found    2
//           its full name too long          fatal      buffer_overflow 111
//   start:  2, 3 no such file or path       never started  file_not_found      2
//           193 bad format, 216 another
//             machine's, 191 bad signature  never started  bad_program_format 193
//           8, 14 out of memory; a command
//             line too long for setup       never started  not_enough_memory   8
//           anything else (5, 6, ...)       never started  access_denied       5
//           the end not to be learned       never started  general_failure    31
//           an exit code of the table below abnormally     the exit code
Lookup from_lookup_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return {Found::not_there, code::file_not_found};
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return {Found::not_there, code::path_not_found};
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return {Found::not_there, code::invalid_name};
    case ERROR_FILENAME_EXCED_RANGE:
      return {Found::not_there, code::name_too_long};
    case ERROR_CANT_RESOLVE_FILENAME:
      return {Found::not_there, code::invalid_path};
    case ERROR_ACCESS_DENIED:
      return {Found::fatal, code::access_denied};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {Found::fatal, code::not_enough_memory};
    default:
      return {Found::fatal, code::general_failure};
  }
}

Ended never_started(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {Ended::How::never_started, code::file_not_found};
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
      return {Ended::How::never_started, code::bad_program_format};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {Ended::How::never_started, code::not_enough_memory};
    default:
      return {Ended::How::never_started, code::access_denied};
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
//   0x80000004 single step
//   0xC000013A ended by Ctrl+C or Ctrl+Break
bool abnormal(DWORD exit_code) {
  switch (exit_code) {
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
    case 0xC000013A:
      return true;
    default:
      return false;
  }
}

// The attributes of what `path` names; a link or junction counts as what it
// leads to, as a POSIX stat sees it, so a dangling one is not there.
// 0, or Windows' error code.
DWORD query(const char* path, DWORD* attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return GetLastError();
  *attributes = data.dwFileAttributes;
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
  return 0;
}

enum class Match { no, yes, too_long };

// The file system matches names in any case here, so asking for the name is
// enough. The result is the match's full name.
Match search_directory(const char* directory, std::size_t length, const char* file_name, char* result,
                       std::size_t result_size) {
  char candidate[MAX_PATH];
  const bool separator = length > 0 && (directory[length - 1] == '\\' || directory[length - 1] == '/');
  const int written = std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(length), directory,
                                    separator ? "" : "\\", file_name);
  // A name this long cannot be asked about: the entry is passed over.
  if (written < 0 || written >= static_cast<int>(sizeof candidate)) return Match::no;
  DWORD attributes = 0;
  if (query(candidate, &attributes) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Match::no;
  const auto size = static_cast<DWORD>(result_size);
  const DWORD full = GetFullPathNameA(candidate, size, result, nullptr);
  return full == 0 || full >= size ? Match::too_long : Match::yes;
}

// The error mode setup was started with. The fault report sets setup's own
// (no error box, no prompt for a missing disk); the processor, and install,
// must start with the caller's, so it stands only while one is created.
UINT g_caller_error_mode = 0;
bool g_caller_error_mode_known = false;

// A standard handle as the child inherits it.
HANDLE inherited(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

Lookup win_look_up(const char* name) {
  if (name[0] == '\0') return {Found::not_there, code::file_not_found};
  DWORD attributes = 0;
  const DWORD error = query(name, &attributes);
  if (error != 0) return from_lookup_error(error);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {Found::not_there, 0};
  return {Found::usable, 0};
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

Lookup win_search(SearchFrom from, const char* folder_list, const char* file_name, char* result,
                  std::size_t result_size) {
  constexpr Lookup kTooLong = {Found::fatal, code::buffer_overflow};
  if (from == SearchFrom::current_folder_first) {
    const Match match = search_directory(".", 1, file_name, result, result_size);
    if (match != Match::no) return match == Match::yes ? Lookup{Found::usable, 0} : kTooLong;
  }
  char entry[MAX_PATH];
  for (const char* p = folder_list; *p != '\0';) {
    p = next_entry(p, entry, sizeof entry);
    // Empty entries are passed over.
    if (entry[0] != '\0') {
      const Match match = search_directory(entry, std::strlen(entry), file_name, result, result_size);
      if (match != Match::no) return match == Match::yes ? Lookup{Found::usable, 0} : kTooLong;
    }
  }
  return {Found::not_there, code::file_not_found};
}

// Appends `length` characters of `text`, `times` times, to the line being
// built; false when they do not fit with its closing NUL.
bool put(char* line, std::size_t size, std::size_t* used, const char* text, std::size_t length, std::size_t times = 1) {
  if (length * times >= size - *used) return false;
  for (std::size_t i = 0; i < times; ++i, *used += length) std::memcpy(line + *used, text, length);
  line[*used] = '\0';
  return true;
}

// The command line that the C runtime's rules split into `arguments` again:
// the program-name string whole, in quotes where it is empty or holds a
// blank or a tab (that string is read up to the next quote, so it can hold
// none); every other argument as it stands where it is not empty and holds
// no blank, tab or quote, else in quotes, with a quote in it as \" and the
// backslashes before a quote, or before the closing one, doubled. False
// where it cannot be written so, or does not fit.
bool command_line(const char* const* arguments, char* line, std::size_t size) {
  std::size_t used = 0;
  line[0] = '\0';
  const char* name = arguments[0];
  if (std::strchr(name, '"') != nullptr) return false;
  const bool quote_name = name[0] == '\0' || std::strpbrk(name, " \t") != nullptr;
  if (quote_name && !put(line, size, &used, "\"", 1)) return false;
  if (!put(line, size, &used, name, std::strlen(name))) return false;
  if (quote_name && !put(line, size, &used, "\"", 1)) return false;
  for (const char* const* argument = arguments + 1; *argument != nullptr; ++argument) {
    const char* text = *argument;
    if (!put(line, size, &used, " ", 1)) return false;
    if (text[0] != '\0' && std::strpbrk(text, " \t\"") == nullptr) {
      if (!put(line, size, &used, text, std::strlen(text))) return false;
      continue;
    }
    if (!put(line, size, &used, "\"", 1)) return false;
    for (const char* p = text;; ++p) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      if (*p == '\0') {
        if (!put(line, size, &used, "\\", 1, 2 * backslashes)) return false;
        break;
      }
      if (*p == '"') {
        if (!put(line, size, &used, "\\", 1, 2 * backslashes + 1)) return false;
      } else if (!put(line, size, &used, "\\", 1, backslashes)) {
        return false;
      }
      if (!put(line, size, &used, p, 1)) return false;
    }
    if (!put(line, size, &used, "\"", 1)) return false;
  }
  return true;
}

Ended win_start(const char* program, const char* const* arguments) {
  char line[2048];
  if (!command_line(arguments, line, sizeof line)) return {Ended::How::never_started, code::not_enough_memory};
  // The processor inherits the process's own block, whole: every string in
  // order (the per-drive folders "=D:=D:\..." too), its UTF-16 characters,
  // whatever its size. A block rebuilt from the C runtime's narrow strings
  // would lose what the code page cannot hold, so none is built.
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
  if (!created) return never_started(error);
  CloseHandle(process.hThread);
  DWORD exit_code = 0;
  const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  if (!ended) return {Ended::How::never_started, code::general_failure};
  return {abnormal(exit_code) ? Ended::How::abnormally : Ended::How::exited, exit_code};
}

// -1 leaves as 0xFFFFFFFF, all 32 bits set.
void win_exit(int status) { ExitProcess(static_cast<UINT>(status)); }

constexpr Calls kWindows = {
    .look_up = win_look_up,
    .search = win_search,
    .start = win_start,
    .exit = win_exit,
    .write_error = write_standard_error,
};

}  // namespace

const Calls& native_calls() { return kWindows; }

Lookup lookup_answer(unsigned long error) { return from_lookup_error(static_cast<DWORD>(error)); }

Ended start_answer(unsigned long error) { return never_started(static_cast<DWORD>(error)); }

bool name_matches(const char* entry, const char* name, std::size_t length) {
  // The system's rule, for the names setup asks about (ASCII).
  for (std::size_t i = 0; i < length; ++i) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (entry[i] == '\0' || fold(entry[i]) != fold(name[i])) return false;
  }
  return true;
}

// Windows ends no process for a refused write and reports a child's end
// whatever the caller did; only the error mode is the caller's to keep.
void prepare_process_state() {
  g_caller_error_mode = GetErrorMode();
  g_caller_error_mode_known = true;
}

}  // namespace setup::host
