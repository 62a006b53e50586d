// Unslowed runs as root on "<evil>/dir/x.cmd" while the user who owns
// "evil" (nobody) flips "dir" for a link to a folder of root's, holding a
// file of the same name, and back, as fast as it can. Whenever the flip
// lands, no file of root's changes but as its own name asks (a run that
// read through the link rewrites that file, as any tool given the name
// would), no name appears outside the folder that was read, and nothing of
// nobody's comes to root's current folder.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "files.h"
#include "processes.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
constexpr int kRuns = 300;
const std::string kRoots = "echo root's own\r\nKELVA START\r\n";
const std::string kRootsRewritten = "echo root's own\r\nREM KELVA START\r\n";

struct Entry {
  uid_t owner;
  mode_t mode;
  std::string bytes;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::map<std::string, Entry> entries(const std::string& folder) {
  std::map<std::string, Entry> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    found[entry.path().filename()] = {st.st_uid, st.st_mode & 07777, S_ISREG(st.st_mode) ? read_file(entry.path()) : ""};
  }
  return found;
}

// nobody's text: 600 KB, a start line in every ten.
std::string nobodys_text() {
  std::string text;
  for (int i = 0; text.size() < 600000; ++i) text += i % 10 == 0 ? "KELVA START\r\n" : "echo " + std::to_string(i) + "\r\n";
  return text;
}

// Flips `evil`/dir for a link to `other` and back until killed, as nobody.
pid_t start_flipper(const std::string& evil, const std::string& other) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
  const std::string dir = evil + "/dir";
  const std::string away = evil + "/dir.read";
  for (;;) {
    if (rename(dir.c_str(), away.c_str()) != 0) continue;
    symlink(other.c_str(), dir.c_str());
    unlink(dir.c_str());
    rename(away.c_str(), dir.c_str());
  }
}

void flip_during_runs(const char* what, const std::string& base_for_evil) {
  TempDir here;
  TempDir there(base_for_evil.c_str());
  chmod(here.path().c_str(), 0755);
  chmod(there.path().c_str(), 0755);
  const std::string home = here / "home";
  const std::string evil = there / "evil";
  const std::string other = there / "other";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(evil.c_str(), 0755), 0);
  ASSERT_EQ(chown(evil.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  const std::string roots = other + "/x.cmd";
  const std::string text = nobodys_text();
  int rewritten_as_named = 0;
  int harmed = 0;
  std::map<int, int> statuses;
  int runs = 0;
  for (int run = 0; run < kRuns; ++run, ++runs) {
    // A fresh start: nobody's folder and file, root's file as it was.
    std::error_code ignored;
    std::filesystem::remove(evil + "/dir", ignored);
    std::filesystem::remove_all(evil + "/dir", ignored);
    std::filesystem::remove_all(evil + "/dir.read", ignored);
    ASSERT_EQ(mkdir((evil + "/dir").c_str(), 0755), 0);
    write_file(evil + "/dir/x.cmd", text);
    ASSERT_EQ(chown((evil + "/dir").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((evil + "/dir/x.cmd").c_str(), kNobody, kNobody), 0);
    std::filesystem::remove_all(other, ignored);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    write_file(roots, kRoots);
    chmod(roots.c_str(), 0600);
    const auto before = entries(other);

    const pid_t flipper = start_flipper(evil, other);
    testkit::RunOptions options;
    options.cwd = home;
    const int status = testkit::run(CMDMUTE_BINARY, {evil + "/dir/x.cmd"}, options).status;
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
    ++statuses[status];

    const std::string where = std::string(what) + ", run " + std::to_string(run) + ", status " + std::to_string(status);
    auto now = entries(other);
    if (now != before) {
      // Read through the link: root's file rewritten as its name asks, its
      // owner and mode kept.
      auto expected = before;
      expected["x.cmd"].bytes = kRootsRewritten;
      EXPECT_EQ(now.size(), 1u) << where;
      EXPECT_TRUE(now == expected) << where << ": root's folder changed";
      if (now == expected) {
        ++rewritten_as_named;
      } else {
        ++harmed;
      }
    }
    for (const auto& [name, entry] : entries(evil)) {
      EXPECT_TRUE(name == "dir" || name == "dir.read") << where << ": " << name << " appeared in nobody's folder";
    }
    for (const auto& [name, entry] : entries(home)) {
      EXPECT_EQ(entry.owner, 0u) << where << ": " << name << " of another user's in root's folder";
      std::filesystem::remove(home + "/" + name, ignored);
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::string summary = std::string(what) + ": " + std::to_string(runs) + " runs, " + std::to_string(harmed) +
                        " harmed, " + std::to_string(rewritten_as_named) + " read through the link;";
  for (const auto& [status, count] : statuses) summary += " status " + std::to_string(status) + ": " + std::to_string(count) + ";";
  std::printf("%s\n", summary.c_str());
  EXPECT_EQ(harmed, 0);
}

TEST(FolderFlip, UnslowedRunsAsRootHarmNothingOfRoots) {
  if (!testkit::is_root()) GTEST_SKIP() << "flipping as another user than the run's needs root";
  flip_during_runs("one file system", std::filesystem::temp_directory_path().string());
}

TEST(FolderFlip, AcrossFileSystemsToo) {
  if (!testkit::is_root()) GTEST_SKIP() << "flipping as another user than the run's needs root";
  TempDir here;
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir there("/dev/shm");
  struct stat a {};
  struct stat b {};
  if (stat(here.path().c_str(), &a) != 0 || stat(there.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  flip_during_runs("across", "/dev/shm");
}

}  // namespace
