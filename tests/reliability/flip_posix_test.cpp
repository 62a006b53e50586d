// Another user flips a folder on the command file's path during ordinary,
// unslowed runs as root. FILE is ".../evil/dir/x.cmd", where "evil" is the
// other user's (65534); in a plain loop that user swaps "dir" between a
// folder of their own holding their x.cmd and a link to a folder of root's
// holding root's x.cmd. Whatever the moment, root loses nothing: root's
// file keeps its bytes, mode and owner (a run that read it through the
// link may put the same text in its place), root's folder gains no name,
// and nothing of the other user's lands in the run's current folder, a
// private folder of root's. FILE's folders lie on the current folder's file
// system, or on another (a tmpfs); FILE is named in full or relative to the
// current folder, by turns.
//
// CMDMUTE_FLIP_RUNS sets the runs of each place (300; 100 under the
// sanitizers).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"
#include "text_reference.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fsys = std::filesystem;

constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;

enum class Place { one_file_system, across };

#ifndef FLIP_RUNS
#define FLIP_RUNS 300
#endif

int runs() {
  const char* set = std::getenv("CMDMUTE_FLIP_RUNS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : FLIP_RUNS;
}

// About 600 KB each, so that a run lasts long enough for many flips. Root's
// text has no start line, so that a run on it writes the same bytes back.
std::string text_of(const std::string& line, bool start_lines) {
  std::string text;
  for (int i = 0; text.size() < 600000; ++i) {
    text.append(line).append(std::to_string(i)).append(start_lines && i % 20 == 0 ? " ZANDOR START\r\n" : "\r\n");
  }
  return text;
}
const std::string kRoots = text_of("echo root's own line ", false);
const std::string kTheirs = text_of("echo their line ", true);
const std::string kTheirsRewritten = testkit::rewrite_file(kTheirs);

std::string what_it_holds(const std::string& path) {
  const std::string bytes = read_file(path);
  if (bytes == kRoots) return "root's text";
  if (bytes == kTheirs) return "their text";
  if (bytes == kTheirsRewritten) return "their text rewritten";
  return std::to_string(bytes.size()) + " bytes of neither text";
}

std::string described(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "gone (" + std::string(std::strerror(errno)) + ")";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  std::string text = std::string(S_ISREG(st.st_mode) ? "a file" : S_ISDIR(st.st_mode) ? "a folder" : "not a file") +
                     " of " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + ", mode " + mode;
  if (S_ISREG(st.st_mode)) text += ", " + what_it_holds(path);
  return text;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void remove_entry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  for (const auto& name : names_in(path)) remove_entry(path + "/" + name);
  rmdir(path.c_str());
}

// A tmpfs of the test's own, where /dev/shm shares the temp folder's file
// system.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& at) : at_(at), mounted_(mount("none", at.c_str(), "tmpfs", 0, "size=64m") == 0) {}
  ~Tmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_;
};

dev_t device_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The other user, in a process of its own: a plain loop of swaps of "dir"
// and "spare" in their folder, their x.cmd put back whenever a run took it.
[[noreturn]] void flip_forever(int evil, int theirs, pid_t test) {
  if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOther) != 0) _exit(1);
  // Set after the change of user, which clears it; the test may be gone by
  // then already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(1);
  const bool exchange = renameat2(evil, "dir", evil, "spare", RENAME_EXCHANGE) == 0;
  for (unsigned i = 0;; ++i) {
    if (exchange) {
      renameat2(evil, "dir", evil, "spare", RENAME_EXCHANGE);
    } else {
      renameat(evil, "dir", evil, "held");
      renameat(evil, "spare", evil, "dir");
      renameat(evil, "held", evil, "spare");
    }
    if (i % 256 != 0) continue;
    const int fd = openat(theirs, "x.cmd", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    fchmod(fd, 0666);
    if (write(fd, kTheirs.data(), kTheirs.size()) < 0) _exit(2);
    close(fd);
  }
}

// The other user's process ends with the test, however the test ends.
struct Flipper {
  explicit Flipper(pid_t started) : pid(started) {}
  ~Flipper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;
  pid_t pid;
};

// Whether a process of the other user's can work in its folder here.
bool other_user_can_write(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOther) != 0) _exit(1);
    const std::string probe = folder + "/probe";
    _exit(mkdir(probe.c_str(), 0755) == 0 && rmdir(probe.c_str()) == 0 ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void put_roots_file(const std::string& path) {
  remove_entry(path);
  write_file(path, kRoots);
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}

class FlipTest : public ::testing::TestWithParam<Place> {};

TEST_P(FlipTest, NothingOfRootsIsTouched) {
  if (!testkit::is_root()) GTEST_SKIP() << "runs as root against another user: needs root";
  TempDir base;
  const std::string home = base / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chmod(home.c_str(), 0700), 0);

  // FILE's folders: beside the current folder, or on another file system.
  std::string files = base.path();
  std::optional<TempDir> shm;
  std::optional<TempDir> mount_point;
  std::optional<Tmpfs> tmpfs;
  if (GetParam() == Place::across) {
    if (device_of("/dev/shm") != 0 && device_of("/dev/shm") != device_of(home)) {
      files = shm.emplace("/dev/shm").path();
    } else {
      files = mount_point.emplace().path();
      if (!tmpfs.emplace(files).mounted() || device_of(files) == device_of(home)) {
        GTEST_SKIP() << "no second file system: /dev/shm is missing or the temp folder's, and a tmpfs could not be "
                        "mounted";
      }
    }
    ASSERT_EQ(chmod(files.c_str(), 0755), 0);
  }
  const std::string evil = files + "/evil";
  const std::string vault = files + "/vault";
  const std::string theirs = evil + "/theirs";
  const std::string roots_file = vault + "/x.cmd";
  ASSERT_EQ(mkdir(vault.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(evil.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  put_roots_file(roots_file);
  write_file(theirs + "/x.cmd", kTheirs);
  ASSERT_EQ(chmod((theirs + "/x.cmd").c_str(), 0666), 0);
  ASSERT_EQ(symlink(vault.c_str(), (evil + "/link").c_str()), 0);
  ASSERT_EQ(rename((evil + "/theirs").c_str(), (evil + "/dir").c_str()), 0);
  ASSERT_EQ(rename((evil + "/link").c_str(), (evil + "/spare").c_str()), 0);
  for (const char* name : {"", "/dir", "/dir/x.cmd", "/spare"}) {
    ASSERT_EQ(lchown((evil + name).c_str(), kOther, kOtherGroup), 0) << name;
  }
  if (!other_user_can_write(evil)) {
    GTEST_SKIP() << "a process of user " << kOther << " cannot work in " << evil
                 << " here (no second user, or the temp folder is shut to it)";
  }

  const int evil_fd = open(evil.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int theirs_fd = open((evil + "/dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(evil_fd, 0);
  ASSERT_GE(theirs_fd, 0);
  const pid_t test = getpid();
  const Flipper flipper(fork());
  ASSERT_GE(flipper.pid, 0);
  if (flipper.pid == 0) flip_forever(evil_fd, theirs_fd, test);
  close(evil_fd);
  // Kept, to list their folder wherever the flips have put it.
  const std::string their_folder = "/proc/self/fd/" + std::to_string(theirs_fd);

  testkit::RunOptions options;
  options.cwd = home;
  // FILE by its full name and, every other run, relative to the current
  // folder.
  const std::string names[] = {
      evil + "/dir/x.cmd",
      fsys::canonical(evil).lexically_relative(fsys::canonical(home)).string() + "/dir/x.cmd"};
  std::map<std::string, int> outcomes;
  int harmed = 0;
  const int count = runs();
  for (int run = 0; run < count; ++run) {
    struct stat before;
    ASSERT_EQ(stat(roots_file.c_str(), &before), 0);
    const std::string& file = names[run % 2];
    const int status = testkit::wait_for(testkit::start(CMDMUTE_BINARY, {file}, options)).status;
    struct stat after;
    std::vector<std::string> harm;
    if (lstat(roots_file.c_str(), &after) != 0 || !S_ISREG(after.st_mode) || after.st_uid != 0 || after.st_gid != 0 ||
        (after.st_mode & 07777) != 0644 || read_file(roots_file) != kRoots) {
      harm.push_back("root's x.cmd is now " + described(roots_file));
      put_roots_file(roots_file);
    } else if (after.st_ino != before.st_ino) {
      ++outcomes["root's file read through the link and put back"];
    }
    for (const auto& name : names_in(vault)) {
      if (name == "x.cmd") continue;
      harm.push_back("root's folder gained " + name + ", " + described(vault + "/" + name));
      remove_entry(vault + "/" + name);
    }
    // Nothing of the run's may land in their folders either: root's text
    // would be theirs to read.
    for (const auto& name : names_in(evil)) {
      if (name != "dir" && name != "spare" && name != "held") harm.push_back("their folder gained " + name);
    }
    for (const auto& name : names_in(their_folder)) {
      if (name != "x.cmd") harm.push_back("their inner folder gained " + name + ", " + described(their_folder + "/" + name));
    }
    for (const auto& name : names_in(home)) {
      const std::string path = home + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && (st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 0022) != 0)) {
        harm.push_back("the current folder holds " + name + ", " + described(path));
      }
      remove_entry(path);  // each run starts in an empty folder
    }
    for (const auto& [folder, mode] : {std::pair{home, 0700u}, std::pair{vault, 0755u}}) {
      struct stat st;
      if (lstat(folder.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != mode) {
        harm.push_back(folder + " is now " + described(folder));
      }
    }
    ++outcomes["status " + std::to_string(status) + (run % 2 == 0 ? " by full name" : " by relative name")];
    if (harm.empty()) continue;
    ++harmed;
    std::string told = "run " + std::to_string(run) + " on " + file + ", status " + std::to_string(status) + ":";
    for (const auto& line : harm) told += "\n  " + line;
    ADD_FAILURE() << told;
  }

  close(theirs_fd);
  std::string summary = std::to_string(count) + " runs, " + std::to_string(harmed) + " with harm;";
  for (const auto& [what, times] : outcomes) summary += " " + what + ": " + std::to_string(times) + ";";
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary.c_str());
  RecordProperty("outcomes", summary);
  EXPECT_EQ(harmed, 0);
}

INSTANTIATE_TEST_SUITE_P(Flips, FlipTest, ::testing::Values(Place::one_file_system, Place::across),
                         [](const ::testing::TestParamInfo<Place>& place) {
                           return std::string(place.param == Place::one_file_system ? "one_file_system" : "across");
                         });

}  // namespace
