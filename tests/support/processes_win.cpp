// Windows host of the process helpers. Programs are started with CreateProcessA
// and their whole 32-bit exit code is read back with GetExitCodeProcess.
#include <windows.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "processes.h"

namespace testkit {

namespace fsys = std::filesystem;

namespace {

// Call it right after the failing function, before another one replaces the error code.
std::string last_error(const std::string& what) { return what + " failed, error " + std::to_string(GetLastError()); }

}  // namespace

bool is_root() { return false; }

std::string runnable_copy(const std::string& binary, const TempDir& dir) {
  const std::string copy = dir / fsys::path(binary).filename().string();
  // FALSE lets the copy replace a file already there.
  if (!CopyFileA(binary.c_str(), copy.c_str(), FALSE)) throw std::runtime_error(last_error("CopyFileA"));
  return copy;
}

namespace {

// One argument as the C runtime's command-line split gives it back: quoted
// where it contains blanks or quotes; backslashes are doubled only before a quote.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) line += ' ';
  // An empty argument has to be quoted, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote. One backslash and a quote become three
    // backslashes and the quote: two for the backslash, one for the quote. In C:\a b the backslash
    // stays single.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so backslashes at the end are doubled, or the last would escape it.
  line.append(2 * backslashes, '\\');
  line += '"';
}

// Called before any handle is opened, so that throwing leaves nothing to close.
void refuse_posix_only(const RunOptions& options) {
  if (options.as_nobody || options.file_size_limit >= 0 || !options.ignored_signals.empty() ||
      !options.blocked_signals.empty()) {
    throw std::logic_error("as_nobody, file_size_limit and signals exist on POSIX hosts only");
  }
}

// The writing end of a pipe whose reader is gone: every write is refused.
HANDLE closed_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error(last_error("CreatePipe"));
  // Closed before any program starts, so none can inherit a reader.
  CloseHandle(read_end);
  return write_end;
}

HANDLE inheritable(HANDLE handle) {
  // A failed open passes through untouched, with the error code still there for last_error().
  if (handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

HANDLE open_null(DWORD access) {
  return inheritable(
      CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Append access puts each write at the end of the file, which must exist already. Sharing deletion
// lets the file be renamed or deleted while the handle is open.
HANDLE open_for_stderr(const std::string& path) {
  return inheritable(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
}

// Starts the program with the given standard handles (inheritable ones);
// returns the process handle.
HANDLE create(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options, HANDLE in,
              HANDLE out, HANDLE err, DWORD* pid) {
  std::string line;
  // The program's own path comes first, as its argv[0].
  append_argument(line, binary);
  for (const auto& arg : args) append_argument(line, arg);
  std::string block;
  for (const auto& entry : options.env) {
    block += entry;
    block += '\0';
  }
  // A second null ends the block: A=1 and B=2 give "A=1", null, "B=2", null, null. Without entries
  // the block is not used, and the program inherits this environment.
  block += '\0';

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // TRUE passes on every inheritable handle of this process, not just the three standard ones, so
  // handles that must stay here need the flag cleared beforehand.
  if (!CreateProcessA(binary.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                      options.env.empty() ? nullptr : block.data(), options.cwd.empty() ? nullptr : options.cwd.c_str(),
                      &startup, &process)) {
    throw std::runtime_error(last_error("CreateProcessA") + " for " + binary);
  }
  // Only the process handle is needed from here on, and the caller has to close it.
  CloseHandle(process.hThread);
  *pid = process.dwProcessId;
  return process.hProcess;
}

// ReadFile fails once the last writing end is closed, which ends the loop. Closes the pipe as
// well.
std::string drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(pipe);
  return text;
}

// Waits without a time limit and closes the handle, so it can be used once per process.
int exit_code_of(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) throw std::runtime_error(last_error("GetExitCodeProcess"));
  CloseHandle(process);
  // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

// Processes from start(), until wait_for() takes them.
std::map<int, HANDLE> g_started;

}  // namespace

RunResult run(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  refuse_posix_only(options);
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error(last_error("CreatePipe"));
  }
  // The reading ends stay with this process.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL ends at once, so the program cannot wait for input.
  const HANDLE in = open_null(GENERIC_READ);
  HANDLE err = err_write;
  // A path wins over stderr_closed_pipe, and result.err then stays empty.
  if (!options.stderr_path.empty()) {
    err = open_for_stderr(options.stderr_path);
    if (err == INVALID_HANDLE_VALUE) throw std::runtime_error(last_error("opening " + options.stderr_path));
  } else if (options.stderr_closed_pipe) {
    err = closed_pipe();
  }
  HANDLE out = options.close_stdout ? INVALID_HANDLE_VALUE : out_write;
  // Wins over close_stdout where both are set.
  if (options.stdout_closed_pipe) out = closed_pipe();
  DWORD pid = 0;
  HANDLE process = nullptr;
  try {
    process = create(binary, args, options, in, out, err, &pid);
  } catch (...) {
    for (HANDLE h : {out_read, out_write, err_read, err_write, in}) CloseHandle(h);
    // err is closed separately only where it is a handle of its own; otherwise the loop above has
    // closed it already. The same holds for out.
    if (err != err_write) CloseHandle(err);
    if (options.stdout_closed_pipe) CloseHandle(out);
    throw;
  }
  // The program has its own copies by now. Kept open here, the writing ends would stop drain()
  // from ever reaching the end.
  for (HANDLE h : {out_write, err_write, in}) CloseHandle(h);
  if (err != err_write) CloseHandle(err);
  if (options.stdout_closed_pipe) CloseHandle(out);
  // Both pipes at once, so that neither can fill and stop the program.
  std::string err_text;
  std::thread err_reader([&] { err_text = drain(err_read); });
  std::string out_text = drain(out_read);
  // err_text belongs to the thread until this join, so it may be moved only afterwards.
  err_reader.join();
  RunResult result;
  // Windows reports just an exit code, so the signal keeps its initial value.
  result.status = exit_code_of(process);
  result.out = std::move(out_text);
  result.err = std::move(err_text);
  return result;
}

// Returns without waiting. The process handle stays in g_started until wait_for() is called with
// the returned number.
int start(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  refuse_posix_only(options);
  if (options.stdout_closed_pipe || options.stderr_closed_pipe) {
    throw std::logic_error("closed pipes are for run() only");
  }
  const HANDLE in = open_null(GENERIC_READ);
  const HANDLE out = open_null(GENERIC_WRITE);
  const HANDLE err = options.stderr_path.empty() ? open_null(GENERIC_WRITE) : open_for_stderr(options.stderr_path);
  DWORD pid = 0;
  HANDLE process = nullptr;
  try {
    process = create(binary, args, options, in, out, err, &pid);
  } catch (...) {
    for (HANDLE h : {in, out, err}) CloseHandle(h);
    throw;
  }
  for (HANDLE h : {in, out, err}) CloseHandle(h);
  // While this handle is open, Windows does not give the number to another process, so the key
  // stays unique.
  g_started[static_cast<int>(pid)] = process;
  return static_cast<int>(pid);
}

RunResult wait_for(int pid) {
  const auto found = g_started.find(pid);
  // Also thrown on a second wait for the same process.
  if (found == g_started.end()) throw std::logic_error("wait_for: not started by start()");
  const HANDLE process = found->second;
  // Removed before the wait, since exit_code_of() closes the handle and no later call may find it.
  g_started.erase(found);
  RunResult result;
  result.status = exit_code_of(process);
  return result;
}

}  // namespace testkit
