// POSIX backend of setup's program-start layer.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

extern char** environ;

namespace setup::dos {

namespace {

// The signal settings setup was started with that the command processor is
// to start with again.
struct StartState {
  bool known = false;
  bool pipe_ignored = false;  // SIGPIPE was ignored by the caller
  sigset_t mask;
};
StartState g_start;

void remember_start_state() {
  if (g_start.known) return;
  struct sigaction pipe_action;
  g_start.pipe_ignored = sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;
  sigemptyset(&g_start.mask);
  sigprocmask(SIG_SETMASK, nullptr, &g_start.mask);
  g_start.known = true;
}

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// How the host's failures of a path query read as the platform's codes.
// Only the first five rows make a command processor's path unusable; the
// rest lead to the fatal stop.
//
//   ENOENT (also an empty name)    ERROR_FILE_NOT_FOUND        2
//   ENOTDIR (a component no dir)   ERROR_PATH_NOT_FOUND        3
//   EINVAL, EILSEQ                 ERROR_INVALID_NAME        123
//   ENAMETOOLONG, 260 or more      ERROR_FILENAME_EXCED_RANGE 206
//   ELOOP (a loop of links)        ERROR_INVALID_PATH        253
//   EACCES, EPERM                  ERROR_ACCESS_DENIED         5
//   ENOMEM                         ERROR_NOT_ENOUGH_MEMORY     8
//   anything else (EIO, ...)       ERROR_GEN_FAILURE          31
APIRET from_query_errno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EINVAL:
    case EILSEQ:
      return ERROR_INVALID_NAME;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_INVALID_PATH;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

APIRET from_exec_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case E2BIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Something that is there and is no directory; a dangling link is not there.
bool is_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Writes `a`, a slash and `b` into `out`; false when it does not fit.
bool join(char* out, std::size_t size, const char* a, const char* b) {
  const std::size_t a_length = std::strlen(a);
  const bool slash = a_length > 0 && a[a_length - 1] != '/';
  const int written = std::snprintf(out, size, "%s%s%s", a, slash ? "/" : "", b);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

enum class Found { no, yes, too_long };

// The file system ignores case on the platform, so any spelling of the
// name counts; the exact one first, else the first in byte order, so that
// the choice does not hang on the order of the directory.
Found search_directory(const char* directory, const char* file_name, char* result, std::size_t result_size) {
  char candidate[4096];
  char best[256] = "";
  if (join(candidate, sizeof candidate, directory, file_name) && is_file(candidate)) {
    std::snprintf(best, sizeof best, "%s", file_name);
  } else {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return Found::no;
    while (const dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, file_name) != 0) continue;
      if (best[0] != '\0' && std::strcmp(entry->d_name, best) >= 0) continue;
      if (!join(candidate, sizeof candidate, directory, entry->d_name) || !is_file(candidate)) continue;
      std::snprintf(best, sizeof best, "%s", entry->d_name);
    }
    closedir(dir);
    if (best[0] == '\0') return Found::no;
  }
  // The full file name: a relative directory is taken from the current one.
  char full_directory[4096];
  if (directory[0] == '/') {
    std::snprintf(full_directory, sizeof full_directory, "%s", directory);
  } else {
    char current[4096];
    if (getcwd(current, sizeof current) == nullptr) return Found::too_long;
    const bool here = std::strcmp(directory, ".") == 0;
    if (!(here ? join(full_directory, sizeof full_directory, current, "")
               : join(full_directory, sizeof full_directory, current, directory))) {
      return Found::too_long;
    }
    if (here) full_directory[std::strlen(current)] = '\0';
  }
  return join(result, result_size, full_directory, best) ? Found::yes : Found::too_long;
}

// Splits a command line the way the platform's C runtime does: blanks and
// tabs part the arguments outside double quotes; 2n backslashes before a
// quote give n and the quote opens or closes, 2n+1 give n and a literal
// quote; other backslashes stand as they are.
int split_command_line(const char* line, char* storage, std::size_t storage_size, char** argv, int max_args) {
  std::size_t used = 0;
  const auto put = [&](char c, std::size_t times) {
    if (used + times >= storage_size) return false;  // room is kept for the NUL
    std::memset(storage + used, c, times);
    used += times;
    return true;
  };
  int count = 0;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    if (count == max_args) return -1;
    argv[count++] = storage + used;
    bool quoted = false;
    bool fits = true;
    while (fits && *p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        std::size_t backslashes = 0;
        while (*p == '\\') {
          ++backslashes;
          ++p;
        }
        if (*p != '"') {
          fits = put('\\', backslashes);
        } else {
          fits = put('\\', backslashes / 2);
          if (fits && backslashes % 2 == 1) {
            fits = put('"', 1);
            ++p;
          }
        }
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        fits = put(*p++, 1);
      }
    }
    if (!fits || used >= storage_size) return -1;
    storage[used++] = '\0';
  }
  argv[count] = nullptr;
  return count;
}

APIRET posix_query_path_info(const char* path, ULONG info_level, FILESTATUS3* info) {
  if (info_level != FIL_STANDARD || path == nullptr || info == nullptr) return ERROR_INVALID_NAME;
  if (std::strlen(path) >= CCHMAXPATH) return ERROR_FILENAME_EXCED_RANGE;
  struct stat st;
  if (stat(path, &st) != 0) return from_query_errno(errno);
  info->cbFile = static_cast<ULONG>(st.st_size);
  info->attrFile = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : 0;
  return NO_ERROR;
}

APIRET posix_search_path(ULONG control, const char* path_list, const char* file_name, char* result, ULONG result_size) {
  if ((control & SEARCH_CUR_DIRECTORY) != 0) {
    const Found found = search_directory(".", file_name, result, result_size);
    if (found != Found::no) return found == Found::yes ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
  }
  char directory[4096];
  for (const char* p = path_list; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    if (end == nullptr) end = p + std::strlen(p);
    const auto length = static_cast<std::size_t>(end - p);
    // Empty entries and ones no directory can have are passed over.
    if (length > 0 && length < sizeof directory) {
      std::memcpy(directory, p, length);
      directory[length] = '\0';
      const Found found = search_directory(directory, file_name, result, result_size);
      if (found != Found::no) return found == Found::yes ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    }
    p = *end == ':' ? end + 1 : end;
  }
  return ERROR_FILE_NOT_FOUND;
}

APIRET posix_exec_pgm(ULONG exec_flags, const char* arguments, const char* const* environment, RESULTCODES* result,
                      const char* program) {
  if (exec_flags != EXEC_SYNC) return ERROR_INVALID_NAME;
  char storage[1024];
  char* argv[64];
  argv[0] = const_cast<char*>(arguments);
  const char* tail = arguments + std::strlen(arguments) + 1;
  if (split_command_line(tail, storage, sizeof storage, argv + 1, 62) < 0) return ERROR_NOT_ENOUGH_MEMORY;

  // The processor starts with the signal mask setup was started with, and
  // with SIGCHLD at its default, and SIGPIPE too unless the caller ignored
  // it: setup set those two for its own sake. Other ignored signals stay
  // ignored, as they came; the fault signals that setup catches start at
  // their default, as exec leaves every caught signal.
  remember_start_state();
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  if (!g_start.pipe_ignored) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &g_start.mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The host's spawn reports a failed exec itself, with the child already
  // gone, so nothing is started when it fails.
  pid_t child = 0;
  char* const* const envp = const_cast<char* const*>(environment != nullptr ? environment : environ);
  const int error = posix_spawn(&child, program, nullptr, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return from_exec_errno(error);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return ERROR_GEN_FAILURE;

  if (WIFEXITED(status)) {
    result->codeTerminate = TC_EXIT;
    result->codeResult = static_cast<ULONG>(WEXITSTATUS(status));
  } else {
    const int signal_number = WTERMSIG(status);
    const bool trap =
        signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE;
    result->codeTerminate = trap ? TC_TRAP : TC_KILLPROCESS;
    result->codeResult = static_cast<ULONG>(signal_number);
  }
  return NO_ERROR;
}

int posix_write_error(const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stderr) == length && std::fflush(stderr) == 0 ? static_cast<int>(length) : -1;
}

bool posix_name_matches(const char* entry, const char* name, std::size_t length) {
  return std::strncmp(entry, name, length) == 0;
}

void posix_exit(ULONG action, ULONG result) {
  (void)action;  // one thread: ending the thread ends the process
  std::exit(static_cast<int>(result));
}

constexpr Calls kPosix = {
    .query_path_info = posix_query_path_info,
    .search_path = posix_search_path,
    .exec_pgm = posix_exec_pgm,
    .exit = posix_exit,
    .write_error = posix_write_error,
    .name_matches = posix_name_matches,
};

}  // namespace

const Calls& native_calls() { return kPosix; }

// The caller's settings are kept for the processor first.
void settle_process_state() {
  remember_start_state();
  set_disposition(SIGPIPE, SIG_IGN);
  set_disposition(SIGCHLD, SIG_DFL);
}

}  // namespace setup::dos
