// POSIX side of the hosts' differences for the tests of the real programs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "files.h"
#include "host_rules.h"

namespace testkit {

// Only the low eight bits of the status reach the parent: -1 & 0xFF is 255.
const int kMinusOne = 255;
const char* const kLineEnd = "\n";
const char* const kSeparator = "/";

void make_read_only(const std::string& path) {
  if (chmod(path.c_str(), 0444) != 0) throw std::runtime_error("chmod failed for " + path);
}

bool is_read_only(const std::string& path) {
  struct stat st;
  // 0222 is the write bit of owner, group and others. Mode 0644 leaves 0200 and counts as
  // writable, 0444 leaves 0. A missing file counts as not read-only.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

void hard_link(const std::string& existing, const std::string& second) {
  if (link(existing.c_str(), second.c_str()) != 0) throw std::runtime_error("link failed for " + second);
}

std::string other_file_system() {
  struct stat here;
  struct stat there;
  // Made only to learn which device the test folders lie on, and removed again on return.
  const TempDir probe;
  if (stat(probe.path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || !S_ISDIR(there.st_mode)) return "";
  // Where the temporary folder itself lies on /dev/shm, the numbers agree and there is no second
  // file system to offer.
  return here.st_dev != there.st_dev ? "/dev/shm" : "";
}

std::string full_device() { return "/dev/full"; }

std::vector<std::string> host_names_for(const std::string& folder, const std::string& name) {
  const std::string alias = "alias.cmd";
  // The target is the bare name, which is resolved from the link's own folder, whatever the
  // current one is. A second call for the same folder throws, as the alias is there already.
  if (symlink(name.c_str(), (folder + "/" + alias).c_str()) != 0) throw std::runtime_error("symlink failed");
  return {alias};
}

namespace {

class Flock final : public Hold {
 public:
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise share
  // the lock and prolong it. Without LOCK_NB, flock waits for another holder to let go.
  explicit Flock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      // Makes ok() false and keeps the destructor from closing the descriptor twice.
      fd_ = -1;
    }
  }
  ~Flock() override {
    if (fd_ >= 0) close(fd_);
  }
  Flock(const Flock&) = delete;
  Flock& operator=(const Flock&) = delete;
  bool ok() const override { return fd_ >= 0; }

 private:
  int fd_;
};

std::unique_ptr<Hold> take_flock(const std::string& path) { return std::make_unique<Flock>(path); }

}  // namespace

const std::vector<HoldWay>& holds_on_tmp_cmd() {
  static const std::vector<HoldWay> ways = {{"another run's exclusive flock", take_flock}};
  return ways;
}

const std::vector<HoldWay>& holds_on_file() {
  static const std::vector<HoldWay> ways = {{"a writer's exclusive flock", take_flock}};
  return ways;
}

}  // namespace testkit
