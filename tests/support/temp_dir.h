// Test helpers: a folder of one's own, files as bytes, and runs of a binary.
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
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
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
  bool as_nobody = false;        // run as an unprivileged user
  long file_size_limit = -1;     // bytes, with SIGXFSZ ignored
  std::vector<std::string> env;  // empty: inherit
  bool close_stdout = false;
  std::string stderr_path;  // where standard error goes, if set
};

struct RunResult {
  int status = -1;  // exit status, or -1
  int signal = 0;   // terminating signal, or 0
  std::string out;
  std::string err;
};

RunResult run(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options = {});

// Starts a program with its output discarded; returns its pid.
int start(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options = {});
RunResult wait_for(int pid);

bool is_root();
// A copy of `binary` that anybody may run, inside `dir`.
std::string runnable_copy(const std::string& binary, const TempDir& dir);

}  // namespace testkit
