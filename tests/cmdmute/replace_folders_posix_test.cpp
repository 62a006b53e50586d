// The folders of a replace: the command file's folder and the current one
// are held from the start, so that a folder on the path swapped for a link
// at any moment changes nothing outside the folder that was read, a file
// of another user's never lands in the current folder, and what a failing
// call leaves behind is only ever the run's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "processes.h"
#include "run_in_process.h"

namespace {

using testkit::exists;
using testkit::Fail;
using testkit::FaultFileSystem;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
const std::string kText = "echo one\r\nKELVA START\r\n";
const std::string kRewritten = "echo one\r\nREM KELVA START\r\n";
const std::string kOthers = "echo root's own\r\nKELVA START\r\n";
const std::string kTheirs = "echo theirs\r\n";

int index_of(const std::vector<std::string>& calls, const std::string& prefix) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string call_at(const std::vector<std::string>& calls, int at) {
  return at >= 0 && at < static_cast<int>(calls.size()) ? calls[static_cast<std::size_t>(at)] : "(none)";
}

// A folder's entries, each with its owner and its bytes (links: where they
// lead).
std::map<std::string, std::string> entries(const std::string& folder) {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string what = std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += read_file(entry.path());
    } else {
      what += "folder";
    }
    found[entry.path().filename()] = what;
  }
  return found;
}

std::string owned(uid_t owner, const std::string& bytes) { return std::to_string(owner) + " " + bytes; }

bool same_file_system(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// --- A folder on the path swapped for a link.

// FILE is "<evil>/dir/x.cmd", where "evil" is another user's (as root:
// nobody's). That user swaps "dir" for a link to "other", a folder of the
// run's user holding a file of the same name.
struct Layout {
  std::string evil;
  std::string other;
};
Layout g_layout;

void swap_folder() {
  ASSERT_EQ(rename((g_layout.evil + "/dir").c_str(), (g_layout.evil + "/dir.read").c_str()), 0);
  ASSERT_EQ(symlink(g_layout.other.c_str(), (g_layout.evil + "/dir").c_str()), 0);
}

struct Place {
  const char* what;
  bool evil_across;   // "evil" on another file system than the current folder
  bool other_across;  // "other" on another file system than the current folder
};

// One run with the folder swapped before call `at` (-1: never); the calls
// it made.
std::vector<std::string> swapped_run(const Place& place, int at, const std::vector<std::string>& lacking) {
  TempDir here;
  TempDir there("/dev/shm");
  const std::string home = here / "home";
  EXPECT_EQ(mkdir(home.c_str(), 0700), 0);
  g_layout.evil = (place.evil_across ? there : here) / "evil";
  g_layout.other = (place.other_across ? there : here) / "other";
  EXPECT_EQ(mkdir(g_layout.evil.c_str(), 0755), 0);
  EXPECT_EQ(mkdir((g_layout.evil + "/dir").c_str(), 0755), 0);
  EXPECT_EQ(mkdir(g_layout.other.c_str(), 0700), 0);
  const std::string file = g_layout.evil + "/dir/x.cmd";
  write_file(file, kText);
  write_file(g_layout.other + "/x.cmd", kOthers);
  chmod((g_layout.other + "/x.cmd").c_str(), 0600);
  const uid_t me = geteuid();
  const uid_t them = testkit::is_root() ? kNobody : me;
  if (testkit::is_root()) {
    EXPECT_EQ(chown(g_layout.evil.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(chown((g_layout.evil + "/dir").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  const auto others_before = entries(g_layout.other);

  int status = 0;
  std::vector<std::string> calls;
  {
    testkit::ChangeDir inside(home);
    FaultPlan plan;
    plan.act = swap_folder;
    plan.act_at = at;
    plan.lacking = lacking;
    FaultFileSystem faulty(plan);
    status = testkit::run_in_process(file.c_str());
    calls = FaultFileSystem::calls();
  }
  std::string where = std::string(place.what) + ", swapped before call " + std::to_string(at) + " (" +
                      call_at(calls, at) + ")";
  for (const std::string& call : lacking) where += " without " + call;
  where += ", status " + std::to_string(status);

  EXPECT_TRUE(status == 0 || status == 1) << where;
  // The other folder and its file are as they were.
  EXPECT_EQ(entries(g_layout.other), others_before) << where;
  // No name anywhere but in the folder that was read.
  const bool swapped = exists(g_layout.evil + "/dir.read");
  const std::string read_folder = g_layout.evil + (swapped ? "/dir.read" : "/dir");
  std::map<std::string, std::string> evil_now = entries(g_layout.evil);
  std::map<std::string, std::string> evil_expected = {{swapped ? "dir.read" : "dir", owned(them, "folder")}};
  if (swapped) evil_expected["dir"] = owned(me, "-> " + g_layout.other);
  EXPECT_EQ(evil_now, evil_expected) << where;
  // The folder that was read holds the command file, old or new, alone.
  const auto read_now = entries(read_folder);
  EXPECT_EQ(read_now.size(), 1u) << where;
  EXPECT_EQ(read_now.count("x.cmd"), 1u) << where;
  const std::string text = exists(read_folder + "/x.cmd") ? read_file(read_folder + "/x.cmd") : "(missing)";
  EXPECT_EQ(text, status == 0 ? kRewritten : text == kText ? kText : kRewritten) << where;
  // The current folder holds at most the run's own "tmp.cmd".
  const auto home_now = entries(home);
  if (!home_now.empty()) {
    EXPECT_EQ(home_now, (std::map<std::string, std::string>{{"tmp.cmd", owned(me, kRewritten)}})) << where;
    EXPECT_EQ(status, 1) << where;
  }
  return calls;
}

void swap_before_every_step(const Place& place, const std::vector<std::string>& lacking) {
  const std::vector<std::string> calls = swapped_run(place, -1, lacking);
  // From the first call after the text is read: the writer's end.
  const int first = index_of(calls, "end_writing");
  ASSERT_GE(first, 0);
  ASSERT_GE(index_of(calls, "flush_folder"), first) << place.what << ": the replace was not seen";
  for (int at = first; at < static_cast<int>(calls.size()); ++at) swapped_run(place, at, lacking);
}

bool across_possible() {
  TempDir here;
  TempDir there("/dev/shm");
  return !same_file_system(here.path(), there.path());
}

TEST(FolderSwap, BeforeEveryStepNothingOutsideTheFolderReadChanges) {
  swap_before_every_step({"one file system", false, false}, {});
  swap_before_every_step({"one file system", false, false}, {"exchange"});
  swap_before_every_step({"one file system", false, false}, {"exchange", "move_new"});
}

TEST(FolderSwap, AcrossFileSystemsToo) {
  if (!std::filesystem::is_directory("/dev/shm") || !across_possible()) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The command file's folder on another file system than the current one
  // (its text is copied), and the link leading to another file system.
  swap_before_every_step({"command file across", true, true}, {});
  swap_before_every_step({"command file across", true, true}, {"exchange"});
  swap_before_every_step({"link across", false, true}, {});
}

// --- The hidden name taken right after the move.

std::string g_vault;
std::string g_hidden;

// Another user who may change the command file's folder puts a file of
// theirs under the hidden name, over the run's file.
void take_hidden_name() {
  for (const auto& entry : std::filesystem::directory_iterator(g_vault)) {
    const std::string name = entry.path().filename();
    if (name.rfind(".cmdmute-", 0) != 0) continue;
    g_hidden = name;
    const std::string theirs = g_vault + "/theirs";
    write_file(theirs, kTheirs);
    chmod(theirs.c_str(), 0666);
    if (testkit::is_root()) chown(theirs.c_str(), kNobody, kNobody);
    ASSERT_EQ(rename(theirs.c_str(), entry.path().c_str()), 0);
    return;
  }
  ADD_FAILURE() << "no hidden name to take";
}

TEST(HiddenName, TakenRightAfterTheMoveNothingOfTheirsComesToTheCurrentFolder) {
  for (const auto& lacking : std::vector<std::vector<std::string>>{{}, {"move_new"}}) {
    TempDir dir;
    const std::string home = dir / "home";
    g_vault = dir / "vault";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(g_vault.c_str(), 0777), 0);
    chmod(g_vault.c_str(), 0777);
    const std::string file = g_vault + "/a.cmd";
    write_file(file, kText);
    int status = 0;
    {
      testkit::ChangeDir inside(home);
      FaultPlan dry;
      dry.lacking = lacking;
      std::vector<std::string> calls;
      {
        // The look right after the move, found in a run without the act.
        TempDir scratch;
        write_file(scratch / "a.cmd", kText);
        FaultFileSystem counting(dry);
        testkit::run_in_process((scratch / "a.cmd").c_str());
        calls = FaultFileSystem::calls();
      }
      const int moved = index_of(calls, lacking.empty() ? "move_new .cmdmute-" : "move_over .cmdmute-");
      ASSERT_GE(moved, 0);
      ASSERT_EQ(call_at(calls, moved + 1).rfind("look_in .cmdmute-", 0), 0u) << call_at(calls, moved + 1);
      FaultPlan plan = dry;
      plan.act = take_hidden_name;
      plan.act_at = moved + 1;
      FaultFileSystem faulty(plan);
      status = testkit::run_in_process(file.c_str());
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(file), kText);
    // Theirs stays where they put it; none of it comes to the current folder,
    // where the new text is back from the run's own handle.
    EXPECT_EQ(entries(home), (std::map<std::string, std::string>{{"tmp.cmd", owned(geteuid(), kRewritten)}}));
    EXPECT_EQ(read_file(g_vault + "/" + g_hidden), kTheirs);
    // And the next run there goes through.
    testkit::ChangeDir inside(home);
    EXPECT_EQ(testkit::run_in_process(file.c_str()), 0);
    EXPECT_EQ(read_file(file), kRewritten);
  }
}

// --- One call failing: what stays is only the run's own.

// What a run may leave where one call failed: after a refusal the new text
// is "tmp.cmd" in the current folder, as always; where a look that would
// prove a file the run's own fails twice, or a removal fails, the run ends
// -1 and leaves the old or the new text under the run's own names.
// A look made to answer "missing" for a file that is there leaves that file
// too.
bool may_stay(const std::string& failed, Fail how, const char* where, const std::string& text, int status) {
  if (std::string(where) == "home" && status == 1 && text == "new") return true;
  if (how != Fail::failed && failed.rfind("look_in ", 0) == 0 && (text == "old" || text == "new")) return true;
  return status == -1 && (text == "old" || text == "new");
}

TEST(OneCallFailing, NothingButTheRunsOwnStays) {
  struct Case {
    const char* what;
    bool across;
    std::vector<std::string> lacking;
  };
  const bool can_cross = std::filesystem::is_directory("/dev/shm") && across_possible();
  for (const Case& c : {Case{"one file system", false, {}}, Case{"without the exchange", false, {"exchange"}},
                        Case{"across", true, {}}}) {
    if (c.across && !can_cross) continue;
    for (const Fail how : {Fail::failed, Fail::taken}) {
      std::vector<std::string> calls;
      for (int at = -1; at < static_cast<int>(calls.size()) || at == -1; ++at) {
        TempDir here;
        TempDir there(c.across ? "/dev/shm" : nullptr);
        const std::string home = here / "home";
        const std::string vault = there / "vault";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
        const std::string file = vault + "/a.cmd";
        write_file(file, kText);
        int status = 0;
        {
          testkit::ChangeDir inside(home);
          FaultPlan plan;
          plan.fail_at = at;
          plan.fail_as = how;
          plan.lacking = c.lacking;
          FaultFileSystem faulty(plan);
          status = testkit::run_in_process(file.c_str());
          if (at == -1) calls = FaultFileSystem::calls();
        }
        const std::string failed = call_at(calls, at);
        const std::string where = std::string(c.what) + ", call " + std::to_string(at) + " (" + failed + ") " +
                                  (how == Fail::failed ? "failed" : "taken") + ", status " + std::to_string(status);
        if (at == -1) {
          ASSERT_EQ(status, 0) << where;
          continue;
        }
        const std::string text = read_file(file);
        EXPECT_TRUE(text == kText || text == kRewritten) << where;
        if (status == 0) {
          EXPECT_EQ(text, kRewritten) << where;
        }
        // What stays is the run's own, old text or new, under its own names.
        auto text_of = [](const std::string& what) {
          return what == owned(geteuid(), kText) ? "old" : what == owned(geteuid(), kRewritten) ? "new" : "another's";
        };
        for (const auto& [name, what] : entries(home)) {
          EXPECT_EQ(name, "tmp.cmd") << where;
          EXPECT_TRUE(may_stay(failed, how, "home", text_of(what), status)) << where << ": " << name << ", " << text_of(what);
        }
        for (const auto& [name, what] : entries(vault)) {
          if (name == "a.cmd") continue;
          EXPECT_EQ(name.rfind(".cmdmute-", 0), 0u) << where << ": " << name;
          EXPECT_TRUE(may_stay(failed, how, "beside", text_of(what), status)) << where << ": " << name << ", " << text_of(what);
        }
      }
    }
  }
}

// A refused run whose "tmp.cmd" has been made anew meanwhile (by another
// run) removes its new text from beside the command file, and leaves the
// other "tmp.cmd" alone.
std::string g_file_changed;

void change_and_take_tmp_cmd() {
  write_file(g_file_changed, kText + "echo appended\r\n");
  write_file("tmp.cmd", kTheirs);
}

TEST(GiveBack, WhereTmpCmdIsTakenTheNewTextGoes) {
  for (const auto& lacking : std::vector<std::vector<std::string>>{{}, {"exchange"}, {"move_new"}}) {
    TempDir dir;
    const std::string vault = dir / "vault";
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    g_file_changed = vault + "/a.cmd";
    write_file(g_file_changed, kText);
    testkit::ChangeDir inside(dir.path());
    FaultPlan plan;
    plan.act = change_and_take_tmp_cmd;
    plan.act_before = "guard";
    plan.lacking = lacking;
    EXPECT_EQ(testkit::run_in_process(g_file_changed.c_str(), plan), 1);
    EXPECT_EQ(read_file(g_file_changed), kText + "echo appended\r\n");
    EXPECT_EQ(read_file("tmp.cmd"), kTheirs);
    EXPECT_EQ(entries(vault).size(), 1u) << entries(vault).rbegin()->first;
  }
}

// The incomplete "tmp.cmd" of a failed run goes only where the name still
// leads to the run's own: one that another user swapped in meanwhile stays.
std::string g_swapped_in;

void swap_in_theirs() {
  write_file("theirs", kTheirs);
  ASSERT_EQ(rename("theirs", "tmp.cmd"), 0);
  g_swapped_in = "tmp.cmd";
}

TEST(OneCallFailing, AnIncompleteTmpCmdGoesOnlyWhereItIsTheRunsOwn) {
  struct Case {
    const char* what;
    bool swap;
    bool left;  // a tmp.cmd afterwards
  };
  for (const Case& c : {Case{"its own", false, false}, Case{"swapped for theirs", true, true}}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", std::string(300000, 'z') + "\r\nKELVA START\r\n");
    FaultPlan plan;
    plan.fail_write_call = 1;
    if (c.swap) {
      plan.act = swap_in_theirs;
      plan.act_before = "open_folder .";
    }
    EXPECT_EQ(testkit::run_in_process("a.cmd", plan), -1) << c.what;
    EXPECT_EQ(exists("tmp.cmd"), c.left) << c.what;
    if (c.left) {
      EXPECT_EQ(read_file("tmp.cmd"), kTheirs) << c.what;
    }
  }
}

// A folder that may be searched and written but not read is still one a
// run replaces in: it only cannot be flushed by the run.
TEST(HeldFolder, OneThatCannotBeReadIsStillUsed) {
  TempDir dir;
  const std::string vault = dir / "vault";
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  write_file(vault + "/a.cmd", kText);
  ASSERT_EQ(chmod(vault.c_str(), 0300), 0);
  testkit::ChangeDir inside(dir.path());
  const int status = testkit::run_in_process((vault + "/a.cmd").c_str());
  chmod(vault.c_str(), 0700);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(vault + "/a.cmd"), kRewritten);
  EXPECT_EQ(entries(vault).size(), 1u);
}

// --- The current folder deep or gone.

// A current folder whose full path is longer than getcwd tells: 25 levels
// of 200 letters, over 5000 bytes.
class DeepFolder {
 public:
  explicit DeepFolder(const std::string& base) : base_(base) {
    const std::string part(200, 'd');
    EXPECT_EQ(chdir(base.c_str()), 0);
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(mkdir(part.c_str(), 0700), 0);
      EXPECT_EQ(chdir(part.c_str()), 0);
    }
  }

 private:
  std::string base_;
};

TEST(DeepCurrentFolder, AnAbsoluteAndAClimbingNameAreReplaced) {
  struct Case {
    const char* what;
    bool absolute;
  };
  for (const Case& c : {Case{"absolute", true}, Case{"climbing out", false}}) {
    TempDir dir;
    write_file(dir / "a.cmd", kText);
    int status = 0;
    {
      testkit::ChangeDir back(dir.path());  // returned to at the end
      DeepFolder deep(dir.path());
      char probe[4096];
      ASSERT_EQ(getcwd(probe, sizeof probe), nullptr) << "the folder is not deep enough to show";
      std::string name = dir / "a.cmd";
      if (!c.absolute) {
        name.clear();
        for (int i = 0; i < 25; ++i) name += "../";
        name += "a.cmd";
      }
      status = testkit::run_in_process(name.c_str());
      EXPECT_FALSE(exists("tmp.cmd")) << c.what;
    }
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(read_file(dir / "a.cmd"), kRewritten) << c.what;
  }
}

TEST(DeepCurrentFolder, AClimbingNameTooLongInFullIsRefused) {
  TempDir dir;
  int status = 0;
  {
    testkit::ChangeDir back(dir.path());
    DeepFolder deep(dir.path());
    // Out of one level only: its full path is over 4800 bytes.
    write_file("../b.cmd", kText);
    status = testkit::run_in_process("../b.cmd");
    EXPECT_EQ(read_file("../b.cmd"), kText);
  }
  EXPECT_EQ(status, -1);
}

TEST(RemovedCurrentFolder, AnAbsoluteNameIsStillRead) {
  TempDir dir;
  write_file(dir / "a.cmd", kText);
  const std::string gone = dir / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  int status = 0;
  {
    testkit::ChangeDir back(dir.path());  // returned to at the end
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    status = testkit::run_in_process((dir / "a.cmd").c_str());
  }
  // The name passes; "tmp.cmd" cannot be made in a folder that is gone.
  EXPECT_EQ(status, 24);
  EXPECT_EQ(read_file(dir / "a.cmd"), kText);
}

}  // namespace
