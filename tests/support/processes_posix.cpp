// POSIX host of the process helpers.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "processes.h"

namespace testkit {

namespace fsys = std::filesystem;

// The effective user counts, as it decides what the process may do.
bool is_root() { return geteuid() == 0; }

std::string runnable_copy(const std::string& binary, const TempDir& dir) {
  const std::string copy = dir / fsys::path(binary).filename().string();
  fsys::copy_file(binary, copy, fsys::copy_options::overwrite_existing);
  // Lets other users run the copy too, such as the one that as_nobody switches to.
  chmod(copy.c_str(), 0755);
  return copy;
}

namespace {

// Reads until every writing end is closed, so the caller must close its own first. Closes fd as
// well.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// Signals as a shell started from a plain terminal hands them on: every one
// at its default and none blocked (a caught one becomes default at exec
// anyway), but for those the test asks for.
void reset_signals(const RunOptions& options) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    // The system does not let these two be changed.
    if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
  }
  // Follows the loop above, which would set them back to default. Ignored signals stay ignored
  // across exec.
  for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal_number : options.blocked_signals) sigaddset(&mask, signal_number);
  // Replaces the inherited mask instead of adding to it; exec keeps the mask as well.
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Runs in the forked child and never returns. Each failed step has its own exit status: 120 for
// the folder, 121 for the size limit, 122 for the user, 127 for exec. It leaves by _exit, so that
// the parent's exit handlers and buffered output are not run a second time.
[[noreturn]] void become_child(const std::string& binary, const std::vector<std::string>& args,
                               const RunOptions& options) {
  // Comes before exec, so a relative path of the binary is looked up from the new folder.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
  reset_signals(options);
  // A negative limit means none, while 0 is a real limit.
  if (options.file_size_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
  }
  if (options.as_nobody) {
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(122);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // An empty list means the parent's environment; any entry replaces that environment completely.
  if (options.env.empty()) {
    execv(binary.c_str(), argv.data());
  } else {
    std::vector<char*> envp;
    for (const auto& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
  }
  // Reached only when exec failed.
  _exit(127);
}

// Fills in either the status or the signal; the other keeps its initial value.
RunResult result_of(int wait_status) {
  RunResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

}  // namespace

RunResult run(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  // A pipe whose reader is gone before the start: nothing stays to read.
  int closed[2] = {-1, -1};
  if (options.stdout_closed_pipe || options.stderr_closed_pipe) {
    if (pipe(closed) != 0) throw std::runtime_error("pipe failed");
    // Closed before the fork, so that the child inherits no reader that would keep the pipe
    // working.
    close(closed[0]);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    // close_stdout wins over stdout_closed_pipe, and further down stderr_path wins over
    // stderr_closed_pipe.
    if (options.close_stdout) {
      close(STDOUT_FILENO);
    } else {
      dup2(options.stdout_closed_pipe ? closed[1] : out[1], STDOUT_FILENO);
    }
    if (!options.stderr_path.empty()) {
      const int fd = open(options.stderr_path.c_str(), O_WRONLY);
      dup2(fd, STDERR_FILENO);
    } else {
      dup2(options.stderr_closed_pipe ? closed[1] : err[1], STDERR_FILENO);
    }
    // Only the standard descriptors may keep the pipes open, so that the program's closing them
    // ends the parent's reading.
    close(out[1]);
    close(err[1]);
    if (closed[1] >= 0) close(closed[1]);
    become_child(binary, args, options);
  }
  // While the parent held a writing end, drain() would never see the end.
  close(out[1]);
  close(err[1]);
  if (closed[1] >= 0) close(closed[1]);
  // Neither output is large here, so reading one after the other is safe.
  std::string out_text = drain(out[0]);
  std::string err_text = drain(err[0]);
  int wait_status = 0;
  // Waits only after both pipes are drained, since a child blocked on a full pipe would not exit.
  waitpid(pid, &wait_status, 0);
  RunResult result = result_of(wait_status);
  result.out = std::move(out_text);
  result.err = std::move(err_text);
  return result;
}

// Returns without waiting; the caller passes the number to wait_for() once, which also reaps the
// child. Standard output is discarded, and so is standard error unless a path is given.
int start(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  if (options.stdout_closed_pipe || options.stderr_closed_pipe) {
    throw std::logic_error("closed pipes are for run() only");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (options.stderr_path.empty()) {
      dup2(null, STDERR_FILENO);
    } else {
      // With O_APPEND each write goes to the present end of the file, even when others write to it
      // too.
      const int fd = open(options.stderr_path.c_str(), O_WRONLY | O_APPEND);
      dup2(fd, STDERR_FILENO);
    }
    become_child(binary, args, options);
  }
  return pid;
}

RunResult wait_for(int pid) {
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  return result_of(wait_status);
}

}  // namespace testkit
