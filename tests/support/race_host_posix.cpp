// POSIX side of the race test: fork and exec at go(), flock and rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "processes.h"
#include "race_host.h"

namespace testkit {

const int kRaceRounds = 300;
const std::size_t kRaceFileBytes = 1u << 20;

void wait_until(std::chrono::steady_clock::time_point moment) { std::this_thread::sleep_until(moment); }

struct RaceRun::State {
  std::string binary;
  std::string cwd;
  std::string file;
  int pid = -1;
};

RaceRun::RaceRun(const std::string& binary, const std::string& cwd, const std::string& file)
    : state_(new State{binary, cwd, file}) {}

RaceRun::~RaceRun() {
  if (state_->pid > 0) wait_for(state_->pid);
}

void RaceRun::go() {
  RunOptions options;
  options.cwd = state_->cwd;
  state_->pid = start(state_->binary, {state_->file}, options);
}

int RaceRun::status() {
  const int status = wait_for(state_->pid).status;
  state_->pid = -1;
  return status;
}

namespace {

bool append(const std::string& file, const std::string& text, bool lock) {
  for (;;) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    if (lock) {
      if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return false;
      }
      // Replaced while it waited for the lock: the new file is the one.
      struct stat opened;
      struct stat named;
      if (fstat(fd, &opened) != 0 || stat(file.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
          opened.st_dev != named.st_dev) {
        close(fd);
        continue;
      }
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
  }
}

}  // namespace

bool try_change(Change change, const std::string& file, const std::string& saved, const std::string& text) {
  switch (change) {
    case Change::editor:
      return std::rename(saved.c_str(), file.c_str()) == 0;
    case Change::locking_appender:
      return append(file, text, true);
    case Change::open_appender:
      return append(file, text, false);
  }
  return false;
}

}  // namespace testkit
