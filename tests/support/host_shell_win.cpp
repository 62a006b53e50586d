/*
 * Starts a shell command as a host process under wine and learns of its end from a marker file.
 * The constructor turns the current folder and the marker's path into host names, wraps the
 * command so that the marker is made last, and starts the shell. wait() then polls for the marker
 * and deletes it. done_ carries the state between them: it is empty when nothing was started or
 * the end has been seen.
 */
#include "host_shell_win.h"

#include <windows.h>

namespace testkit {

namespace {

constexpr char kShell[] = "Z:\\bin\\sh";

// wine's own call for the host's name of a Windows one.
using UnixName = char* (*)(const wchar_t*);

// Looked up at run time, since Windows' own kernel32.dll has no such function and a direct import
// would keep the program from loading there.
UnixName unix_name() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel == nullptr
             ? nullptr
             : reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

// In single quotes, for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
  // again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// wine splits the line as Windows does: the command in double quotes
// reaches the shell as one argument, backslashes doubled only before a
// double quote.
std::string command_line(const std::string& command) {
  std::string line = "/bin/sh -c \"";
  std::size_t backslashes = 0;
  for (const char c : command) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes are already copied once. As many again, plus one for the quote itself,
      // turn \" into \\\".
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  // These would stand before the closing quote, so they are doubled too.
  line.append(backslashes, '\\');
  return line + '"';
}

}  // namespace

bool host_shell_available() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return wine && unix_name() != nullptr && GetFileAttributesA(kShell) != INVALID_FILE_ATTRIBUTES;
}

std::string host_name(const std::string& windows_name) {
  const UnixName name = unix_name();
  wchar_t wide[MAX_PATH + 1];
  char full[MAX_PATH + 1];
  const DWORD length = GetFullPathNameA(windows_name.c_str(), sizeof full, full, nullptr);
  // A length above MAX_PATH means that the name did not fit, and full is then not to be used.
  if (name == nullptr || length == 0 || length > MAX_PATH ||
      MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH + 1) <= 0) {
    return "";
  }
  char* const host = name(wide);
  if (host == nullptr) return "";
  const std::string out = host;
  // The string comes from the process heap and is the caller's to free, once copied.
  HeapFree(GetProcessHeap(), 0, host);
  return out;
}

HostShell::HostShell(const std::string& command) {
  static unsigned counter = 0;
  char temp[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length > MAX_PATH) return;
  const std::string done = std::string(temp, length) + "host-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++);
  const std::string here = host_name(".");
  const std::string done_there = host_name(done);
  if (here.empty() || done_there.empty()) return;
  // A marker left under the same name would end the wait at once, so it goes before the shell
  // starts.
  DeleteFileA(done.c_str());
  // The newline lets the closing brace stand even after a command that ends in a comment. The
  // marker follows a semicolon, so it is made after a failed command too. The braces open no
  // subshell, so the command must not call exit.
  std::string line = command_line("cd " + quoted(here) + " && { " + command + "\n}; : > " + quoted(done_there));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(kShell, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
  // Handles of a host's program, where wine gives any, tell nothing.
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  // Set only after a successful start, so each early return leaves started() false.
  done_ = done;
}

bool HostShell::wait() {
  if (done_.empty()) return false;
  for (int waited = 0; waited < 60000; ++waited) {
    if (GetFileAttributesA(done_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileA(done_.c_str());
      // A later wait(), the destructor's too, now returns at once. After a timeout the name stays,
      // and the next call waits anew.
      done_.clear();
      return true;
    }
    Sleep(1);
  }
  return false;
}

HostShell::~HostShell() { wait(); }

bool run_host_shell(const std::string& command) {
  HostShell shell(command);
  return shell.wait();
}

}  // namespace testkit
