// Another user, or another program, acting right before each call that the
// run makes to the file system once the text is read and "tmp.cmd" made: the user swaps "tmp.cmd", in a shared folder that anybody
// may write (no sticky bit), for a file of its own; the program appends to
// the command file, or saves over it, in a private folder. Whatever the
// moment, nothing of the other user's takes the command file's name, no
// change is lost where the file system exchanges names, and after a refusal
// "tmp.cmd" is its owner's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fault_file_system.h"
#include "run_in_process.h"
#include "files.h"
#include "processes.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::FaultFileSystem;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
const std::string kText = "echo one\r\nKELVA START\r\n";
const std::string kRewritten = "echo one\r\nREM KELVA START\r\n";
const std::string kTheirs = "echo theirs\r\n";
const std::string kAppended = "echo appended\r\n";
const std::string kSaved = "echo saved\r\n";

// An access ACL that lets nobody read: the file system's own format (a
// version, then tag, permissions and id, little-endian, in the order of the
// tags).
std::string nobody_may_read() {
  std::string acl;
  auto put = [&acl](unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : {std::tuple{0x01u, 6u, ~0u}, std::tuple{0x02u, 4u, unsigned{kNobody}},
                                      std::tuple{0x04u, 4u, ~0u}, std::tuple{0x10u, 4u, ~0u},
                                      std::tuple{0x20u, 4u, ~0u}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return acl;
}

std::string acl_of(const std::string& path) {
  char bytes[1024];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  return size < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

// The current folder "shared" (0777), the command file "vault/a.cmd"
// (folder 0700, file 0644 with an ACL, so that a widened tmp.cmd shows).
// Run as root, "their" file is nobody's.
std::string g_shared;
std::string g_file;
std::string g_saved_tmp;

void swap_tmp_cmd() {
  const std::string theirs = g_shared + "/theirs";
  write_file(theirs, kTheirs);
  if (testkit::is_root()) chown(theirs.c_str(), kNobody, kNobody);
  rename(theirs.c_str(), (g_shared + "/tmp.cmd").c_str());
}

// Another process, waited for at that moment unless its opening for writing
// waits for the run's lease on the file, which the run gives up only when
// its replace is done.
pid_t g_appender = -1;
int g_appender_status = 0;

void append_to_file() {
  g_appender = fork();
  if (g_appender == 0) {
    const int fd = open(g_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    _exit(fd >= 0 && write(fd, kAppended.data(), kAppended.size()) == static_cast<ssize_t>(kAppended.size()) ? 0 : 1);
  }
  for (int i = 0; i < 100; ++i) {
    if (waitpid(g_appender, &g_appender_status, WNOHANG) == g_appender) {
      g_appender = 0;
      return;
    }
    usleep(1000);
  }
}

// The same, done at once, before the run's lease.
void append_at_once() {
  const int fd = open(g_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, kAppended.data(), kAppended.size()), static_cast<ssize_t>(kAppended.size()));
  close(fd);
}

void wait_for_appender() {
  if (g_appender < 0) return;
  if (g_appender > 0) {
    EXPECT_EQ(waitpid(g_appender, &g_appender_status, 0), g_appender);
  }
  EXPECT_TRUE(WIFEXITED(g_appender_status) && WEXITSTATUS(g_appender_status) == 0) << "the appender failed";
  g_appender = -1;
}

void save_over_file() {
  write_file(g_saved_tmp, kSaved);
  rename(g_saved_tmp.c_str(), g_file.c_str());
}

// The number of the first call whose record begins with `prefix`.
int index_of(const std::vector<std::string>& calls, const std::string& prefix) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

struct Act {
  const char* what;
  void (*act)();
};

struct Outcome {
  int status = -1;
  std::vector<std::string> calls;
};

// The file systems a run may meet: with every step, without the exchange,
// and without the move that refuses a taken name too.
const std::vector<std::vector<std::string>> kLacking = {{}, {"exchange"}, {"exchange", "move_new"}};

std::string lacking_text(const std::vector<std::string>& lacking) {
  std::string text;
  for (const std::string& call : lacking) text += " without " + call;
  return text;
}

// The calls at which a "tmp.cmd" swapped in is moved beside the command
// file before the run can tell: after its last look at "tmp.cmd", up to
// the move itself, where the move goes by name. (Where the file system
// has the move without replacing, the run's own file moves by its handle.)
// The swapped-in file is not the run's own, so it stays where the move put
// it.
bool moves_theirs(const std::vector<std::string>& calls, int at, const std::vector<std::string>& lacking) {
  if (std::find(lacking.begin(), lacking.end(), "move_new") == lacking.end()) return false;
  int looked = -1;
  int moved = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const std::string& call = calls[static_cast<std::size_t>(i)];
    if (call == "write_security") break;  // the move is behind
    if (call == "look_in tmp.cmd") looked = i;
    if (call.rfind("move_new .cmdmute-", 0) == 0 || call.rfind("move_over .cmdmute-", 0) == 0) moved = i;
  }
  return at > looked && at <= moved;
}

// One run with the act before call `at`, checked.
Outcome run_once(const Act& act, int at, const std::vector<std::string>& lacking,
                 const std::vector<std::string>& dry_calls = {}) {
  TempDir dir;
  g_shared = dir / "shared";
  const std::string vault = dir / "vault";
  g_file = vault + "/a.cmd";
  g_saved_tmp = vault + "/saved.tmp";
  EXPECT_EQ(mkdir(g_shared.c_str(), 0777), 0);
  chmod(g_shared.c_str(), 0777);
  EXPECT_EQ(mkdir(vault.c_str(), 0700), 0);
  write_file(g_file, kText);
  chmod(g_file.c_str(), 0644);
  const std::string acl = nobody_may_read();
  EXPECT_EQ(setxattr(g_file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
  // An old write time, so that a change within the same clock tick shows.
  std::filesystem::last_write_time(g_file, std::filesystem::last_write_time(g_file) - std::chrono::hours(1));
  testkit::ChangeDir inside(g_shared);

  Outcome outcome;
  {
    testkit::FaultPlan plan;
    plan.act = act.act;
    plan.act_at = at;
    plan.lacking = lacking;
    FaultFileSystem faulty(plan);
    outcome.status = testkit::run_in_process(g_file.c_str());
    outcome.calls = FaultFileSystem::calls();
  }
  wait_for_appender();
  const std::string call = at >= 0 && at < static_cast<int>(outcome.calls.size()) ? outcome.calls[static_cast<std::size_t>(at)] : "";
  const std::string where = std::string(act.what) + " before call " + std::to_string(at) + " (" + call + ")" +
                            lacking_text(lacking) + ", status " + std::to_string(outcome.status);
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << where;
  const std::string now = exists(g_file) ? read_file(g_file) : "(missing)";
  struct stat st {};
  EXPECT_EQ(lstat(g_file.c_str(), &st), 0) << where;
  if (act.act == swap_tmp_cmd) {
    EXPECT_TRUE(now == kText || now == kRewritten) << where << ": " << now;
    if (testkit::is_root()) {
      EXPECT_NE(st.st_uid, kNobody) << where;
    }
  } else if (act.act == append_to_file || act.act == append_at_once) {
    EXPECT_TRUE(now == kText + kAppended || now == kRewritten + kAppended) << where << ": " << now;
  } else if (act.act == save_over_file) {
    EXPECT_EQ(now, kSaved) << where;
  } else {
    EXPECT_EQ(now, kRewritten) << where;
  }
  if (now == kRewritten || now == kRewritten + kAppended) {
    EXPECT_EQ(st.st_mode & 07777, 0644u) << where;
    EXPECT_EQ(acl_of(g_file), acl) << where;
  }
  // After a refusal our own tmp.cmd, if there, is private. (Run by another
  // user than root, "their" file is the user's own too.)
  struct stat tmp {};
  if (outcome.status == 1 && lstat("tmp.cmd", &tmp) == 0 && tmp.st_uid == geteuid() && read_file("tmp.cmd") != kTheirs) {
    EXPECT_EQ(tmp.st_mode & 07777, 0600u) << where;
    EXPECT_EQ(acl_of("tmp.cmd"), "") << where;
    EXPECT_EQ(read_file("tmp.cmd"), kRewritten) << where;
  }
  // Nothing stays behind beside the command file, but a swapped-in
  // "tmp.cmd" that the move took there before the run could tell: it is not
  // the run's own, to move back or to remove.
  std::set<std::string> left;
  std::string theirs_beside;
  for (const auto& entry : std::filesystem::directory_iterator(vault)) {
    const std::string name = entry.path().filename();
    if (name.rfind(".cmdmute-", 0) == 0 && act.act == swap_tmp_cmd && moves_theirs(dry_calls, at, lacking) &&
        read_file(entry.path()) == kTheirs) {
      theirs_beside = name;
      continue;
    }
    left.insert(name);
  }
  EXPECT_EQ(left, std::set<std::string>{"a.cmd"}) << where;
  if (!theirs_beside.empty()) {
    EXPECT_EQ(outcome.status, 1) << where;
  }
  return outcome;
}


void every_step(const Act& act, const std::vector<std::string>& lacking) {
  const std::vector<std::string> calls = run_once({"nothing", nullptr}, -1, lacking).calls;
  // From the first call after the text is read: the writer's end.
  const int first = index_of(calls, "end_writing");
  ASSERT_GE(first, 0) << "the calls of the run are not seen";
  ASSERT_GT(static_cast<int>(calls.size()) - first, 15) << "the calls of the replace are not seen";
  for (int at = first; at < static_cast<int>(calls.size()); ++at) run_once(act, at, lacking, calls);
}

TEST(ReplaceSteps, ASwappedTmpCmdNeverTakesTheFilesName) {
  for (const auto& lacking : kLacking) every_step({"tmp.cmd swapped", swap_tmp_cmd}, lacking);
}

TEST(ReplaceSteps, AChangeAtAnyMomentIsKept) {
  every_step({"appended", append_to_file}, {});
  every_step({"saved by rename", save_over_file}, {});
}

// Where the file system has no exchange, the look at the command file comes
// right before a plain rename: a change before the look is still kept.
TEST(ReplaceSteps, WithoutTheExchangeTheCheckAndRenameStay) {
  for (const auto& lacking : {kLacking[1], kLacking[2]}) {
    const std::vector<std::string> calls = run_once({"nothing", nullptr}, -1, lacking).calls;
    EXPECT_EQ(run_once({"nothing", nullptr}, -1, lacking).status, 0) << lacking_text(lacking);
    // Right before the lease, which an opening for writing would wait for.
    const int last_look = index_of(calls, "guard");
    ASSERT_GE(last_look, 0);
    EXPECT_EQ(run_once({"appended", append_at_once}, last_look, lacking).status, 1) << lacking_text(lacking);
    EXPECT_EQ(run_once({"saved by rename", save_over_file}, last_look, lacking).status, 1) << lacking_text(lacking);
  }
}

}  // namespace
