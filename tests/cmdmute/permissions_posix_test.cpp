// What a run does with who may read the text, and with the locks it keeps:
// modes, owners, tmp.cmd while it is written, and what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "rewrite.h"
#include "run_in_process.h"
#include "files.h"
#include "processes.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::run_in_process;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
const char kText[] = "echo one\r\nKELVA START\r\n";
const char kRewritten[] = "echo one\r\nREM KELVA START\r\n";

// Uses lstat, so a link would be described itself, not its target. A failure is recorded and a
// zeroed structure returned, so the test goes on to its other checks.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(Permissions, ModeSurvivesARewrite) {
  // Giving the file away needs root, so other users go through the modes once, as themselves.
  for (const bool nobody : testkit::is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (const mode_t mode : {0600, 0640, 0755, 0604, 0700}) {
      TempDir dir;
      write_file(dir / "a.cmd", kText);
      chmod((dir / "a.cmd").c_str(), mode);
      if (nobody) {
        ASSERT_EQ(chown((dir / "a.cmd").c_str(), kNobody, kNoGroup), 0);
      }
      RunOptions options;
      options.cwd = dir.path();
      options.as_nobody = nobody;
      ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {"a.cmd"}, options).status, 0) << std::oct << mode;
      EXPECT_EQ(read_file(dir / "a.cmd"), kRewritten);
      // The mask drops the file type bits that st_mode also carries.
      EXPECT_EQ(stat_of(dir / "a.cmd").st_mode & 07777, mode) << std::oct << mode << " nobody " << nobody;
    }
  }
}

TEST(Permissions, AsRootOwnerAndGroupSurvive) {
  if (!testkit::is_root()) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  write_file(dir / "a.cmd", kText);
  ASSERT_EQ(chown((dir / "a.cmd").c_str(), kNobody, kNoGroup), 0);
  chmod((dir / "a.cmd").c_str(), 0640);
  RunOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {"a.cmd"}, options).status, 0);
  const struct stat st = stat_of(dir / "a.cmd");
  // A replacement left as root made it would show 0 for both ids.
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNoGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Permissions, AGroupTheUserCannotKeepLosesItsBits) {
  if (!testkit::is_root()) GTEST_SKIP() << "a file of nobody's in root's group needs root to make";
  TempDir dir;
  write_file(dir / "a.cmd", kText);
  // The file is nobody's but its group is root's, which a run as nobody may not give to a new
  // file.
  ASSERT_EQ(chown((dir / "a.cmd").c_str(), kNobody, 0), 0);
  chmod((dir / "a.cmd").c_str(), 0664);
  RunOptions options;
  options.cwd = dir.path();
  options.as_nobody = true;
  ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {"a.cmd"}, options).status, 0);
  const struct stat st = stat_of(dir / "a.cmd");
  EXPECT_EQ(st.st_gid, kNoGroup);
  // 0664 without the group's 0060 is 0604: the owner's and the others' bits stay as they were.
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "the group's bits would have gone to another group";
}

TEST(Permissions, ModeSurvivesOnAnotherFileSystem) {
  TempDir here;
  TempDir there("/dev/shm");
  // A rename cannot cross file systems, so the test means something only if the two folders have
  // different device numbers.
  if (stat_of(here.path()).st_dev == stat_of(there.path()).st_dev) GTEST_SKIP() << "one file system only";
  write_file(there / "a.cmd", kText);
  chmod((there / "a.cmd").c_str(), 0640);
  RunOptions options;
  options.cwd = here.path();
  ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {there / "a.cmd"}, options).status, 0);
  EXPECT_EQ(read_file(there / "a.cmd"), kRewritten);
  EXPECT_EQ(stat_of(there / "a.cmd").st_mode & 07777, 0640u);
}

// An extended ACL stays, as sed -i keeps it: on the current folder's file
// system and on another.
TEST(Permissions, AnAclIsKept) {
  if (std::system("setfacl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setfacl (package acl) is missing";
  TempDir here;
  TempDir there("/dev/shm");
  for (const bool nobody : testkit::is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (const TempDir* dir : {&here, &there}) {
      const std::string file = *dir / "acl.cmd";
      write_file(file, kText);
      chmod(file.c_str(), 0640);
      if (nobody) {
        ASSERT_EQ(chown(file.c_str(), kNobody, kNoGroup), 0);
      }
      const std::string set = "setfacl -m u:nobody:r,u:0:rw " + file;
      ASSERT_EQ(std::system(set.c_str()), 0) << set;
      char before[1024];
      // The raw attribute is compared byte for byte afterwards, so a changed entry, id or mask
      // shows. A missing one reads as an empty string and fails too.
      const ssize_t size = getxattr(file.c_str(), "system.posix_acl_access", before, sizeof before);
      ASSERT_GT(size, 0);
      RunOptions options;
      options.cwd = here.path();
      options.as_nobody = nobody;
      ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {file}, options).status, 0) << file << " nobody " << nobody;
      EXPECT_EQ(read_file(file), kRewritten);
      char after[1024];
      const ssize_t kept = getxattr(file.c_str(), "system.posix_acl_access", after, sizeof after);
      EXPECT_EQ(std::string(after, kept > 0 ? static_cast<std::size_t>(kept) : 0),
                std::string(before, static_cast<std::size_t>(size)))
          << file << " nobody " << nobody;
      // setfacl widens the mask to cover the named users and the group: r and rw together give rw,
      // so 0640 shows as 0660 from then on.
      EXPECT_EQ(stat_of(file).st_mode & 07777, 0660u) << "the mask shows as the group's bits";
    }
  }
}

// Another user's tmp.cmd, held open by that user, in a shared folder with
// the sticky bit: never written, for root neither, whatever the command
// file is. One's own is still emptied and used.
TEST(TempFile, AnotherUsersTmpCmdIsNeverWritten) {
  if (!testkit::is_root()) GTEST_SKIP() << "a file of another user's needs root to make";
  struct Case {
    uid_t owner;  // of tmp.cmd
    bool run_as_nobody;
    int status;
  };
  // The status follows from whether the owner of tmp.cmd is the user who runs: different users
  // give 24, in either direction, and the same user gives 0.
  for (const Case& c : {Case{kNobody, false, 24}, Case{0, true, 24}, Case{kNobody, true, 0}, Case{0, false, 0}}) {
    TempDir dir;
    chmod(dir.path().c_str(), 01777);
    const std::string vault = dir / "vault";
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    const std::string file = vault + "/boot.cmd";
    write_file(file, kText);
    chmod(file.c_str(), 0600);
    // The vault is 0700 and the file 0600, so a run as nobody could not even reach the file unless
    // both were its own.
    if (c.run_as_nobody) {
      ASSERT_EQ(chown(vault.c_str(), kNobody, kNoGroup), 0);
      ASSERT_EQ(chown(file.c_str(), kNobody, kNoGroup), 0);
    }
    write_file(dir / "tmp.cmd", "their own\r\n");
    // Everybody may write it as far as the mode goes, so a refusal has to come from whose file it
    // is.
    chmod((dir / "tmp.cmd").c_str(), 0666);
    ASSERT_EQ(chown((dir / "tmp.cmd").c_str(), c.owner, c.owner == 0 ? 0 : kNoGroup), 0);
    // The owner's descriptor, open before the run and read after it.
    const int theirs = open((dir / "tmp.cmd").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    RunOptions options;
    options.cwd = dir.path();
    options.as_nobody = c.run_as_nobody;
    const auto result = testkit::run(CMDMUTE_BINARY, {file}, options);
    char seen[256];
    // Reads through the descriptor opened before the run, which stays with the same file even if
    // the name is removed or given to another. The check by name further down covers the other
    // half.
    const ssize_t got = pread(theirs, seen, sizeof seen, 0);
    close(theirs);
    const std::string what = "tmp.cmd of " + std::to_string(c.owner) + (c.run_as_nobody ? ", run as nobody" : ", run as root");
    EXPECT_EQ(result.status, c.status) << what;
    if (c.status == 24) {
      EXPECT_EQ(result.err, "Cannot open input file.\n") << what;
      EXPECT_EQ(std::string(seen, got > 0 ? static_cast<std::size_t>(got) : 0), "their own\r\n") << what;
      EXPECT_EQ(read_file(dir / "tmp.cmd"), "their own\r\n") << what;
      EXPECT_EQ(stat_of(dir / "tmp.cmd").st_mode & 07777, 0666u) << what;
      EXPECT_EQ(read_file(file), kText) << what;
    } else {
      EXPECT_EQ(read_file(file), kRewritten) << what;
      // One's own tmp.cmd is used up by the run: its old text is gone and the name is free again.
      EXPECT_FALSE(exists(dir / "tmp.cmd")) << what;
    }
  }
}

// Looked at from inside the run, just before the replace: the text is
// complete, and nobody else may read it yet, nor write the command file.
mode_t g_tmp_mode = 0;
// The hook takes no arguments and returns nothing, so what it sees reaches the test through these
// globals.
bool g_writer_kept_out = false;
bool g_reader_let_in = false;

void look_before_replace() {
  g_tmp_mode = stat_of("tmp.cmd").st_mode & 07777;
  const int fd = open("a.cmd", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A fresh opening has flock locks of its own, so it conflicts with the run's lock even within
  // one process. LOCK_NB turns the wait into EWOULDBLOCK, and another error does not count as
  // being kept out. Exclusive refused but shared granted means that the run holds a shared lock.
  g_writer_kept_out = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  g_reader_let_in = flock(fd, LOCK_SH | LOCK_NB) == 0;
  // Also gives up the shared lock just taken, before the run goes on to its replace.
  close(fd);
}

TEST(TempFile, OnlyTheOwnerCanReadItUntilItTakesTheFilesPlace) {
  for (const bool planted : {false, true}) {
    TempDir dir;
    // The run and the hook both use bare names, so the test's own current folder has to be this
    // one.
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", kText);
    chmod("a.cmd", 0644);
    if (planted) {
      write_file("tmp.cmd", "an old tmp.cmd\r\n");
      // A tmp.cmd left over with a wide mode must be narrowed as well, not merely emptied.
      chmod("tmp.cmd", 0666);
    }
    // Cleared so that a 0600 seen in the first round cannot pass for the second.
    g_tmp_mode = 0;
    {
      testkit::FaultFileSystem looking({.act = look_before_replace, .act_before = "open_folder"});
      ASSERT_EQ(run_in_process("a.cmd"), 0);
    }
    EXPECT_EQ(g_tmp_mode, 0600u) << "planted " << planted;
    EXPECT_TRUE(g_writer_kept_out) << "a writer that honours flock got in before the replace";
    EXPECT_TRUE(g_reader_let_in);
    // The narrow mode was for the waiting time only: once in place, the file has the 0644 of the
    // one it replaced.
    EXPECT_EQ(stat_of("a.cmd").st_mode & 07777, 0644u);
  }
}

// A refused "tmp.cmd" ends the run with 24 before anything else is
// touched: the command file, and a tmp.cmd that was there, stay as they were.
TEST(TempFile, ARefusedTmpCmdEndsTheRunBeforeAnythingChanges) {
  for (const bool planted : {false, true}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", kText);
    if (planted) write_file("tmp.cmd", "an old tmp.cmd\r\n");
    int status = 0;
    std::vector<std::string> calls;
    {
      testkit::FaultPlan plan;
      // Refuses the first create_rw call; the list of calls then shows what the run still did
      // after it.
      plan.fail_first = "create_rw";
      testkit::FaultFileSystem failing(plan);
      status = run_in_process("a.cmd");
      calls = testkit::FaultFileSystem::calls();
    }
    // Nothing after the refusal but the reader's close.
    EXPECT_EQ(std::vector<std::string>(std::find(calls.begin(), calls.end(), "create_rw tmp.cmd"), calls.end()),
              (std::vector<std::string>{"create_rw tmp.cmd", "close"}));
    EXPECT_EQ(status, 24) << "planted " << planted;
    EXPECT_EQ(read_file("a.cmd"), kText) << "planted " << planted;
    // There afterwards only if it was there before: a refused creation leaves no new file behind.
    EXPECT_EQ(exists("tmp.cmd"), planted);
    if (planted) {
      EXPECT_EQ(read_file("tmp.cmd"), "an old tmp.cmd\r\n");
    }
  }
}

}  // namespace
