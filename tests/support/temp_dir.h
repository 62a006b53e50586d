// Test helpers: a folder of one's own, files as bytes, and runs of a binary.
// One interface; temp_dir_posix.cpp and temp_dir_win.cpp are its two hosts.
#pragma once

#include <string>
#include <vector>

namespace testkit {

class TempDir {
 public:
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A name inside, joined with the host's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Anything under that name, a dangling link too.
bool exists(const std::string& path);

// Moves into a folder for its own lifetime.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& path);
  ~ChangeDir();

 private:
  std::string previous_;
};

struct RunOptions {
  std::string cwd;
  bool as_nobody = false;        // POSIX only: run as an unprivileged user
  long file_size_limit = -1;     // POSIX only: bytes (SIGXFSZ as the run's signals are)
  std::vector<std::string> env;  // empty: inherit
  bool close_stdout = false;     // start with no standard output at all
  std::string stderr_path;       // where standard error goes, if set (an existing file)
  // run() only: standard output, or error, is a pipe whose reader is gone
  // before the start, so that every write to it is refused.
  bool stdout_closed_pipe = false;
  bool stderr_closed_pipe = false;
  // POSIX only. A run starts with every signal at its default and none
  // blocked, whatever the test process has, except for these.
  std::vector<int> ignored_signals;
  std::vector<int> blocked_signals;
};
// A POSIX-only field set on Windows makes run() and start() throw, so that
// no test passes by leaving its condition out; so does a run()-only field
// given to start().

struct RunResult {
  // POSIX: the exit status (0-255), or -1 when the program ended by a signal.
  // Windows: the whole 32-bit exit code as an int, so -1 is 0xFFFFFFFF and an
  // unhandled exception shows as its code (0xC0000005 is -1073741819).
  int status = -1;
  int signal = 0;  // POSIX only: the terminating signal, or 0
  std::string out;
  std::string err;
};

RunResult run(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options = {});

// Starts a program with its output discarded; returns its process id, for
// wait_for() (once).
int start(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options = {});
RunResult wait_for(int pid);

// POSIX: running as root. Windows: false.
bool is_root();
// A copy of `binary` that anybody may run, inside `dir`.
std::string runnable_copy(const std::string& binary, const TempDir& dir);

}  // namespace testkit
