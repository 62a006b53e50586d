// The run's own files on POSIX: "tmp.cmd" is a file born in the run, the
// protocol's refusals and failures leave what the status says, and a
// folder held for searching only is still flushed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "processes.h"
#include "run_in_process.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
const std::string kText = "echo one\r\nKELVA START\r\n";
const std::string kRewritten = "echo one\r\nREM KELVA START\r\n";
const std::string kStale = "stale\r\n";
const std::string kTheirs = "echo theirs\r\n";

// The names in a folder other than those given.
std::vector<std::string> others(const std::string& folder, const std::vector<std::string>& known) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    bool listed = false;
    for (const std::string& k : known) listed = listed || k == name;
    if (!listed) found.push_back(name);
  }
  return found;
}

std::string read_fd(int fd) {
  std::string bytes;
  char buffer[256];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// An existing "tmp.cmd" is taken over only where the rules allow, and then
// by a file born in the run: a handle kept on the old one reads nothing of
// the new text, and what it writes reaches neither the new text nor the
// command file.
TEST(TmpCmd, AnExistingOneIsReplacedNeverReused) {
  struct Case {
    const char* what;
    void (*prepare)(int fd);  // on a descriptor kept open on the old tmp.cmd
    bool read_only_file;      // the command file may not be replaced: a refusal
    int status;
  };
  for (const Case& c : {
           Case{"its own, plain", [](int) {}, false, 0},
           Case{"its own, plain, refused run", [](int) {}, true, 1},
           Case{"written by another run", [](int fd) { ASSERT_EQ(flock(fd, LOCK_EX), 0); }, false, 24},
           Case{"read by another run", [](int fd) { ASSERT_EQ(flock(fd, LOCK_SH), 0); }, false, 24},
           Case{"held by another run", [](int fd) {
                  struct flock lock {};
                  lock.l_type = F_WRLCK;
                  lock.l_whence = SEEK_SET;
                  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
                }, false, 24},
           Case{"read-only", [](int fd) { ASSERT_EQ(fchmod(fd, 0444), 0); }, false, 24},
           Case{"with two names", [](int) { ASSERT_EQ(link("tmp.cmd", "second"), 0); }, false, 24},
       }) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", kText);
    if (c.read_only_file) chmod("a.cmd", 0444);
    write_file("tmp.cmd", kStale);
    chmod("tmp.cmd", 0644);
    const int kept = open("tmp.cmd", O_RDWR);
    ASSERT_GE(kept, 0);
    c.prepare(kept);
    struct stat before {};
    ASSERT_EQ(fstat(kept, &before), 0);
    EXPECT_EQ(testkit::run_in_process("a.cmd"), c.status) << c.what;
    EXPECT_EQ(read_file("a.cmd"), c.status == 0 ? kRewritten : kText) << c.what;
    // The kept handle sees its own file, untouched, and writes into nothing
    // of the run's.
    EXPECT_EQ(read_fd(kept), kStale) << c.what;
    ASSERT_EQ(pwrite(kept, "X", 1, 0), 1) << c.what;
    EXPECT_EQ(read_file("a.cmd"), c.status == 0 ? kRewritten : kText) << c.what;
    if (c.status == 1) {
      EXPECT_EQ(read_file("tmp.cmd"), kRewritten) << c.what;
      struct stat now {};
      ASSERT_EQ(stat("tmp.cmd", &now), 0);
      EXPECT_NE(now.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(now.st_mode & 0777, 0600u) << c.what;
    }
    if (c.status == 24) {
      struct stat now {};
      ASSERT_EQ(stat("tmp.cmd", &now), 0);
      EXPECT_EQ(now.st_ino, before.st_ino) << c.what;
    }
    EXPECT_EQ(others(".", {"a.cmd", "tmp.cmd", "second"}), std::vector<std::string>{}) << c.what;
    if (c.status == 0) {
      EXPECT_FALSE(exists("tmp.cmd")) << c.what;
    }
    close(kept);
  }
}

// A read-only file is refused through a symbolic link too: the link stays.
TEST(ReadOnly, ThroughALinkTooIsRefused) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("target.cmd", kText);
  chmod("target.cmd", 0444);
  ASSERT_EQ(symlink("target.cmd", "a.cmd"), 0);
  EXPECT_EQ(testkit::run_in_process("a.cmd"), 1);
  EXPECT_EQ(std::filesystem::read_symlink("a.cmd"), "target.cmd");
  EXPECT_EQ(read_file("target.cmd"), kText);
  EXPECT_EQ(read_file("tmp.cmd"), kRewritten);
}

struct Layout {
  const char* what;
  const char* file;
  bool across;
};
constexpr Layout kLayouts[] = {
    {"beside", "a.cmd", false}, {"in another folder", "d/a.cmd", false}, {"across file systems", "d/a.cmd", true}};

// A flush that failed is a write that may not have happened: the new text
// goes, wherever the run had put it, and the run ends -1.
TEST(FlushFailing, TheNewTextGoes) {
  for (const Layout& layout : kLayouts) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    std::filesystem::create_directory("d");
    write_file(layout.file, kText);
    FaultPlan plan;
    plan.fail_first = "flush";
    plan.across = layout.across;
    EXPECT_EQ(testkit::run_in_process(layout.file, plan), -1) << layout.what;
    EXPECT_EQ(read_file(layout.file), kText) << layout.what;
    EXPECT_EQ(others(".", {"a.cmd", "d"}), std::vector<std::string>{}) << layout.what;
    EXPECT_EQ(others("d", {"a.cmd"}), std::vector<std::string>{}) << layout.what;
  }
}

// A file put under the hidden name after the flush never takes
// the command file's place: the run refuses, and the new text comes back.
std::string g_folder;

void swap_hidden_name() {
  for (const auto& entry : std::filesystem::directory_iterator(g_folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(".cmdmute-", 0) != 0) continue;
    write_file(g_folder + "/theirs", kTheirs);
    ASSERT_EQ(rename((g_folder + "/theirs").c_str(), entry.path().c_str()), 0);
    return;
  }
  ADD_FAILURE() << "no hidden name to take";
}

TEST(HiddenName, SwappedAfterTheFlushIsRefused) {
  for (const Layout& layout : kLayouts) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    std::filesystem::create_directory("d");
    write_file(layout.file, kText);
    g_folder = std::filesystem::path(layout.file).parent_path().string();
    if (g_folder.empty()) g_folder = ".";
    FaultPlan plan;
    plan.act = swap_hidden_name;
    plan.act_before = "guard";
    plan.across = layout.across;
    EXPECT_EQ(testkit::run_in_process(layout.file, plan), 1) << layout.what;
    EXPECT_EQ(read_file(layout.file), kText) << layout.what;
    EXPECT_EQ(read_file("tmp.cmd"), kRewritten) << layout.what;
    const std::vector<std::string> left = others(g_folder, {"a.cmd", "tmp.cmd", "d"});
    ASSERT_EQ(left.size(), 1u) << layout.what;
    EXPECT_EQ(read_file(g_folder + "/" + left[0]), kTheirs) << layout.what;
  }
}

// In a folder that lets no name be removed or renamed, the command file
// cannot be replaced; after the refusal the new text is "tmp.cmd" all the
// same, and what stays beside the command file is private.
TEST(AppendOnly, TheTextComesBackAsTmpCmd) {
  if (!testkit::is_root()) GTEST_SKIP() << "chattr +a needs root";
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  std::filesystem::create_directory("d");
  write_file("d/a.cmd", kText);
  chmod("d/a.cmd", 0644);
  if (std::system("chattr +a d 2>/dev/null") != 0) GTEST_SKIP() << "this file system has no append-only folders";
  const int status = testkit::run_in_process("d/a.cmd");
  const std::vector<std::string> left = others("d", {"a.cmd"});
  std::vector<struct stat> left_stat;
  for (const std::string& name : left) {
    struct stat st {};
    lstat(("d/" + name).c_str(), &st);
    left_stat.push_back(st);
  }
  ASSERT_EQ(std::system("chattr -a d"), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file("d/a.cmd"), kText);
  EXPECT_EQ(read_file("tmp.cmd"), kRewritten);
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left_stat[i].st_mode & 0777, 0600u) << left[i];
    EXPECT_EQ(read_file("d/" + left[i]), kRewritten) << left[i];
  }
}

// A folder that may be searched but not read is held for searching only,
// and flushed through one of the run's files in it: without one, its flush
// says it could not.
TEST(FolderFlush, ASearchOnlyFolderIsFlushedThroughAFile) {
  TempDir dir;
  const std::string folder = dir / "s";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root the folder could be read anyway.
    if (geteuid() == 0 && setuid(kNobody) != 0) _exit(10);
    if (mkdir(folder.c_str(), 0700) != 0) _exit(11);
    write_file(folder + "/a.cmd", kText);
    const int fd = open((folder + "/a.cmd").c_str(), O_RDONLY);
    if (fd < 0 || chmod(folder.c_str(), 0300) != 0) _exit(12);
    const cmdmute::host::FileSystem& native = cmdmute::host::native_file_system();
    cmdmute::host::Handle held = cmdmute::host::kNoHandle;
    if (native.open_folder(folder.c_str(), &held) != cmdmute::host::OpenResult::ok) _exit(13);
    const cmdmute::host::Handle file{fd, cmdmute::host::Access::read};
    if (native.flush_folder(held, file) != 0) _exit(14);
    if (native.flush_folder(held, cmdmute::host::kNoHandle) == 0) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
