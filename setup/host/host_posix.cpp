// POSIX backend of setup's host seam.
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

namespace setup::host {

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

// What the host's answers read as. The lookup's not-there rows make a
// command processor's path unusable; the fatal ones stop setup.
//
//   lookup: a folder                      not there  0
//           ENOENT (also an empty name)   not there  file_not_found     2
//           ENOTDIR (a component no dir)  not there  path_not_found     3
//           EINVAL, EILSEQ                not there  invalid_name     123
//           ENAMETOOLONG                  not there  name_too_long    206
//           ELOOP (a loop of links)       not there  invalid_path     253
//           EACCES, EPERM                 fatal      access_denied      5
//           ENOMEM                        fatal      not_enough_memory  8
//           anything else (EIO, ...)      fatal      general_failure   31
//   search: in no folder                  not there  file_not_found     2
//           its full name too long, or
//           no current folder to be had   fatal      buffer_overflow  111
//   start:  ENOENT, ENOTDIR               never started  file_not_found      2
//           ENOEXEC                       never started  bad_program_format 193
//           ENOMEM, E2BIG                 never started  not_enough_memory   8
//           anything else (EACCES, ...)   never started  access_denied       5
//           waitpid fails                 never started  general_failure    31
//           ended by a signal             abnormally     the signal's number
Lookup from_lookup_errno(int error) {
  switch (error) {
    case ENOENT:
      return {Found::not_there, code::file_not_found};
    case ENOTDIR:
      return {Found::not_there, code::path_not_found};
    case EINVAL:
    case EILSEQ:
      return {Found::not_there, code::invalid_name};
    case ENAMETOOLONG:
      return {Found::not_there, code::name_too_long};
    case ELOOP:
      return {Found::not_there, code::invalid_path};
    case EACCES:
    case EPERM:
      return {Found::fatal, code::access_denied};
    case ENOMEM:
      return {Found::fatal, code::not_enough_memory};
    default:
      return {Found::fatal, code::general_failure};
  }
}

Ended never_started(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {Ended::How::never_started, code::file_not_found};
    case ENOEXEC:
      return {Ended::How::never_started, code::bad_program_format};
    case ENOMEM:
    case E2BIG:
      return {Ended::How::never_started, code::not_enough_memory};
    default:
      return {Ended::How::never_started, code::access_denied};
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

enum class Match { no, yes, too_long };

// The file system ignores case on the platform, so any spelling of the
// name counts; the exact one first, else the first in byte order, so that
// the choice does not hang on the order of the directory.
Match search_directory(const char* directory, const char* file_name, char* result, std::size_t result_size) {
  char candidate[4096];
  char best[256] = "";
  if (join(candidate, sizeof candidate, directory, file_name) && is_file(candidate)) {
    std::snprintf(best, sizeof best, "%s", file_name);
  } else {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return Match::no;
    while (const dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, file_name) != 0) continue;
      if (best[0] != '\0' && std::strcmp(entry->d_name, best) >= 0) continue;
      if (!join(candidate, sizeof candidate, directory, entry->d_name) || !is_file(candidate)) continue;
      std::snprintf(best, sizeof best, "%s", entry->d_name);
    }
    closedir(dir);
    if (best[0] == '\0') return Match::no;
  }
  // The full file name: a relative directory is taken from the current one.
  char full_directory[4096];
  if (directory[0] == '/') {
    std::snprintf(full_directory, sizeof full_directory, "%s", directory);
  } else {
    char current[4096];
    if (getcwd(current, sizeof current) == nullptr) return Match::too_long;
    const bool here = std::strcmp(directory, ".") == 0;
    if (!(here ? join(full_directory, sizeof full_directory, current, "")
               : join(full_directory, sizeof full_directory, current, directory))) {
      return Match::too_long;
    }
    if (here) full_directory[std::strlen(current)] = '\0';
  }
  return join(result, result_size, full_directory, best) ? Match::yes : Match::too_long;
}

Lookup posix_look_up(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return from_lookup_errno(errno);
  if (S_ISDIR(st.st_mode)) return {Found::not_there, 0};
  return {Found::usable, 0};
}

Lookup posix_search(SearchFrom from, const char* folder_list, const char* file_name, char* result,
                    std::size_t result_size) {
  constexpr Lookup kTooLong = {Found::fatal, code::buffer_overflow};
  if (from == SearchFrom::current_folder_first) {
    const Match match = search_directory(".", file_name, result, result_size);
    if (match != Match::no) return match == Match::yes ? Lookup{Found::usable, 0} : kTooLong;
  }
  char directory[4096];
  for (const char* p = folder_list; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    if (end == nullptr) end = p + std::strlen(p);
    const auto length = static_cast<std::size_t>(end - p);
    // Empty entries and ones no directory can have are passed over.
    if (length > 0 && length < sizeof directory) {
      std::memcpy(directory, p, length);
      directory[length] = '\0';
      const Match match = search_directory(directory, file_name, result, result_size);
      if (match != Match::no) return match == Match::yes ? Lookup{Found::usable, 0} : kTooLong;
    }
    p = *end == ':' ? end + 1 : end;
  }
  return {Found::not_there, code::file_not_found};
}

Ended posix_start(const char* program, const char* const* arguments) {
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
  if (posix_spawnattr_init(&attributes) != 0) return never_started(ENOMEM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &g_start.mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The host's spawn reports a failed exec itself, with the child already
  // gone, so nothing is started when it fails. Neither list is written to.
  pid_t child = 0;
  const int error = posix_spawn(&child, program, nullptr, &attributes, const_cast<char* const*>(arguments), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return never_started(error);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // An end that cannot be learned counts as a start that failed.
  if (waited != child) return {Ended::How::never_started, code::general_failure};
  if (WIFEXITED(status)) return {Ended::How::exited, static_cast<unsigned long>(WEXITSTATUS(status))};
  return {Ended::How::abnormally, static_cast<unsigned long>(WTERMSIG(status))};
}

void posix_exit(int status) { std::exit(status); }

constexpr Calls kPosix = {
    .look_up = posix_look_up,
    .search = posix_search,
    .start = posix_start,
    .exit = posix_exit,
    .write_error = write_standard_error,
};

}  // namespace

const Calls& native_calls() { return kPosix; }

Lookup lookup_answer(unsigned long error) { return from_lookup_errno(static_cast<int>(error)); }

Ended start_answer(unsigned long error) { return never_started(static_cast<int>(error)); }

bool name_matches(const char* entry, const char* name, std::size_t length) {
  return std::strncmp(entry, name, length) == 0;
}

// The caller's settings are kept for the processor first.
void prepare_process_state() {
  remember_start_state();
  set_disposition(SIGPIPE, SIG_IGN);
  set_disposition(SIGCHLD, SIG_DFL);
}

}  // namespace setup::host
