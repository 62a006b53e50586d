// Windows only: the backend's steps on held folders, with a folder on the
// way to the held one renamed away and another put under its name, holding
// a file of the same name, right before the step. Whatever the step does,
// nothing in the folder put in place changes.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "host_shell_win.h"
#include "security_win.h"

namespace {

using cmdmute::host::FileState;
using cmdmute::host::Handle;
using cmdmute::host::kNoHandle;
using cmdmute::host::LookResult;
using cmdmute::host::MoveResult;
using cmdmute::host::OpenResult;
using testkit::contents;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const cmdmute::host::FileSystem& fs() { return cmdmute::host::native_file_system(); }

// Renames `folder` away and puts another in its place, holding `file` with
// other text, as another program could at any moment.
void swap_folder(const std::string& folder, const std::string& inner, const std::string& file) {
  ASSERT_TRUE(MoveFileA(folder.c_str(), (folder + ".away").c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string at = folder;
  if (!inner.empty()) {
    at += "\\" + inner;
    ASSERT_TRUE(CreateDirectoryA(at.c_str(), nullptr));
  }
  write_file(at + "\\" + file, "theirs");
}

// A run's folders and files, laid out as they are when the steps begin:
// FILE as P\D\a.cmd, "tmp.cmd" written in the current folder, both folders
// held, and a hidden copy made in D.
struct Layout {
  TempDir top;
  testkit::ChangeDir inside{top.path()};
  Handle folder = kNoHandle;   // P\D, FILE's
  Handle current = kNoHandle;  // "."
  Handle read = kNoHandle;     // FILE, as the reader holds it
  Handle written = kNoHandle;  // tmp.cmd
  Handle hidden = kNoHandle;   // P\D\.cmdmute-copy
  Handle back = kNoHandle;     // W\C, another run's current folder
  FileState read_state;

  Layout() {
    CreateDirectoryA("P", nullptr);
    CreateDirectoryA("P\\D", nullptr);
    CreateDirectoryA("W", nullptr);
    CreateDirectoryA("W\\C", nullptr);
    write_file("P\\D\\a.cmd", "ours");
    EXPECT_EQ(fs().open_folder("W\\C", &back), OpenResult::ok);
    EXPECT_EQ(fs().open_read("P\\D\\a.cmd", &read, &read_state), OpenResult::ok);
    EXPECT_EQ(fs().create_rw("tmp.cmd", &written), OpenResult::ok);
    EXPECT_EQ(fs().write(written, "new", 3), 3);
    EXPECT_EQ(fs().open_folder("P\\D", &folder), OpenResult::ok);
    EXPECT_EQ(fs().open_folder(".", &current), OpenResult::ok);
    EXPECT_EQ(fs().create_in(folder, ".cmdmute-copy", &hidden), OpenResult::ok);
  }
  ~Layout() {
    for (Handle* handle : {&hidden, &written, &read, &current, &folder, &back}) {
      if (*handle != kNoHandle) fs().close(*handle);
    }
  }
  void let_go_of_read() {
    fs().close(read);
    read = kNoHandle;
  }
};

struct Step {
  const char* name;
  // What is swapped: a folder, and the path below it to the file put in.
  const char* folder;
  const char* inner;
  const char* file;
  // The step itself, after the swap; true where it did what it may.
  std::function<bool(Layout&)> act;
};

bool same_file(const FileState& a, const FileState& b) { return a.device == b.device && a.id == b.id; }

// A move that goes ahead lands in the folder held; one that cannot be sure
// of that is refused.
bool moved_or_refused(MoveResult result) { return result == MoveResult::ok || result == MoveResult::failed; }

const Step kSteps[] = {
    {"LookAtFileInTheHeldFolder", "P", "D", "a.cmd",
     [](Layout& run) {
       FileState seen;
       return fs().look_in(run.folder, "a.cmd", false, &seen) == LookResult::ok && same_file(seen, run.read_state) &&
              read_file("P.away\\D\\a.cmd") == "ours";
     }},
    {"CreateInTheHeldFolder", "P", "D", ".cmdmute-new",
     [](Layout& run) {
       Handle made = kNoHandle;
       const bool created = fs().create_in(run.folder, ".cmdmute-new", &made) == OpenResult::ok;
       if (created) fs().close(made);
       return created && testkit::exists("P.away\\D\\.cmdmute-new");
     }},
    {"MoveTmpCmdBesideFile", "P", "D", ".cmdmute-moved",
     [](Layout& run) {
       const MoveResult moved = fs().move_new(run.current, "tmp.cmd", run.folder, ".cmdmute-moved", run.written);
       return moved_or_refused(moved) && (moved != MoveResult::ok || read_file("P.away\\D\\.cmdmute-moved") == "new");
     }},
    {"MoveTheCopyOverFile", "P", "D", "a.cmd",
     [](Layout& run) {
       run.let_go_of_read();
       const MoveResult moved =
           fs().move_over(run.folder, ".cmdmute-copy", run.folder, "a.cmd", run.hidden, &run.read_state);
       return moved_or_refused(moved) && read_file("P.away\\D\\a.cmd") == (moved == MoveResult::ok ? "" : "ours");
     }},
    {"RemoveFileByName", "P", "D", "a.cmd",
     [](Layout& run) {
       run.let_go_of_read();
       // Where the file cannot be reached for sure, it stays.
       const int removed = fs().remove_in(run.folder, "a.cmd", kNoHandle);
       return removed == (testkit::exists("P.away\\D\\a.cmd") ? -1 : 0);
     }},
    {"RemoveTheCopyByItsHandle", "P", "D", ".cmdmute-copy",
     [](Layout& run) {
       // Where the file cannot be reached for sure, it stays.
       const int removed = fs().remove_in(run.folder, ".cmdmute-copy", run.hidden);
       fs().close(run.hidden);
       run.hidden = kNoHandle;
       return removed == (testkit::exists("P.away\\D\\.cmdmute-copy") ? -1 : 0);
     }},
    {"FlushTheHeldFolder", "P", "D", "a.cmd",
     [](Layout& run) { return fs().flush_folder(run.folder, run.hidden) == 0; }},
    // Back to where tmp.cmd was written: W\C, as the current folder of a
    // run started there.
    {"GiveTmpCmdBack", "W", "C", "tmp.cmd",
     [](Layout& run) {
       if (fs().move_new(run.current, "tmp.cmd", run.folder, ".cmdmute-moved", run.written) != MoveResult::ok) {
         return false;
       }
       const MoveResult back = fs().move_new(run.folder, ".cmdmute-moved", run.back, "tmp.cmd", run.written);
       return moved_or_refused(back) && (back != MoveResult::ok || read_file("W.away\\C\\tmp.cmd") == "new");
     }},
};

class HeldFolderSwap : public testing::TestWithParam<Step> {};

TEST_P(HeldFolderSwap, NothingOutsideTheFolderThatWasReadChanges) {
  const Step& step = GetParam();
  Layout run;
  std::vector<std::string> put;
  if (step.folder[0] != '\0') {
    swap_folder(step.folder, step.inner, step.file);
    put = contents(std::string(step.folder) + "\\" + step.inner);
  }
  EXPECT_TRUE(step.act(run));
  if (step.folder[0] != '\0') {
    EXPECT_EQ(contents(std::string(step.folder) + "\\" + step.inner), put);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, HeldFolderSwap, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<Step>& param) { return std::string(param.param.name); });

// A file is moved by its handle: where the folder it was in has been
// swapped, and another's file put under its name, that file stays.
TEST(HeldFolders, AMoveTakesTheFileHeldNotWhatItsOldNameLeadsTo) {
  TempDir top;
  testkit::ChangeDir inside(top.path());
  CreateDirectoryA("D", nullptr);
  CreateDirectoryA("Q", nullptr);
  CreateDirectoryA("Q\\S", nullptr);
  Handle folder = kNoHandle;
  Handle source = kNoHandle;
  Handle written = kNoHandle;
  ASSERT_EQ(fs().open_folder("D", &folder), OpenResult::ok);
  ASSERT_EQ(fs().create_rw("Q\\S\\tmp.cmd", &written), OpenResult::ok);
  ASSERT_EQ(fs().write(written, "new", 3), 3);
  // The source folder is not held by the run here: only its handle moves.
  swap_folder("Q", "S", "tmp.cmd");
  for (const bool replace : {false, true}) {
    const MoveResult moved = replace ? fs().move_over(source, "tmp.cmd", folder, "x.cmd", written, nullptr)
                                     : fs().move_new(source, "tmp.cmd", folder, "x.cmd", written);
    EXPECT_TRUE(moved_or_refused(moved)) << replace;
    EXPECT_EQ(read_file("Q\\S\\tmp.cmd"), "theirs") << replace;
    const std::vector<std::string> landed = contents("D");
    EXPECT_TRUE(landed.empty() || landed == std::vector<std::string>{"x.cmd=new"}) << replace;
  }
  fs().close(written);
  fs().close(folder);
}

// The run's files keep deleters out: another Windows program can neither
// move one aside nor remove it, whatever name it goes by.
TEST(HeldFolders, NoOtherProgramCanMoveOrRemoveTheRunsFiles) {
  Layout run;
  ASSERT_EQ(fs().move_new(run.current, "tmp.cmd", run.folder, ".cmdmute-moved", run.written), MoveResult::ok);
  for (const char* name : {"P\\D\\.cmdmute-moved", "P\\D\\.cmdmute-copy"}) {
    EXPECT_FALSE(MoveFileA(name, "P\\D\\aside")) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << name;
    EXPECT_FALSE(DeleteFileA(name)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << name;
  }
  EXPECT_EQ(read_file("P\\D\\.cmdmute-moved"), "new");
}

// A program that no share mode binds (under wine, a program of the host)
// moves the file about to be moved aside and puts its own under that name:
// wine moves by names, so the move takes that file. The move must then put
// it back where its program put it and say it was refused. Either way the
// other program's file never ends under the name moved to.
TEST(HeldFolders, AFileSwappedInUnderTheMovedNameIsPutBack) {
  if (!testkit::host_shell_available()) GTEST_SKIP() << "no program of a host to swap the file (Windows itself)";
  const struct {
    const char* what;
    const char* to;  // in the current folder, or FILE's
    bool over;
  } kMoves[] = {{"back to tmp.cmd", "tmp.cmd", false}, {"over FILE", "a.cmd", true}};
  for (const auto& move : kMoves) {
    Layout run;
    ASSERT_EQ(fs().move_new(run.current, "tmp.cmd", run.folder, ".cmdmute-moved", run.written), MoveResult::ok);
    ASSERT_TRUE(testkit::run_host_shell("mv P/D/.cmdmute-moved P/D/aside && printf theirs > P/D/.cmdmute-moved"));
    ASSERT_EQ(read_file("P\\D\\.cmdmute-moved"), "theirs") << move.what;
    run.let_go_of_read();
    const MoveResult moved =
        move.over ? fs().move_over(run.folder, ".cmdmute-moved", run.folder, move.to, run.written, &run.read_state)
                  : fs().move_new(run.folder, ".cmdmute-moved", run.current, move.to, run.written);
    const std::string target = std::string(move.over ? "P\\D\\" : "") + move.to;
    const std::string landed = testkit::exists(target) ? read_file(target) : "";
    EXPECT_NE(landed, "theirs") << move.what;
    if (moved == MoveResult::ok) {
      EXPECT_EQ(landed, "new") << move.what;
    } else {
      EXPECT_EQ(moved, MoveResult::failed) << move.what;
      EXPECT_EQ(read_file("P\\D\\.cmdmute-moved"), "theirs") << move.what;
      EXPECT_EQ(read_file("P\\D\\aside"), "new") << move.what;
    }
  }
}

// While held, a folder cannot be renamed or removed by anybody who shares
// the host's rules (the system refuses with a sharing violation).
TEST(HeldFolders, AHeldFolderCannotBeRenamedOrRemoved) {
  TempDir top;
  testkit::ChangeDir inside(top.path());
  CreateDirectoryA("D", nullptr);
  CreateDirectoryA("E", nullptr);
  Handle full = kNoHandle;
  Handle empty = kNoHandle;
  write_file("D\\a.cmd", "ours");
  ASSERT_EQ(fs().open_folder("D", &full), OpenResult::ok);
  ASSERT_EQ(fs().open_folder("E\\", &empty), OpenResult::ok);
  const struct {
    const char* what;
    std::function<BOOL()> act;
  } kTries[] = {
      {"rename", [] { return MoveFileExA("D", "D2", 0); }},
      {"rename over", [] { return MoveFileExA("E", "D", MOVEFILE_REPLACE_EXISTING); }},
      {"remove an empty one", [] { return RemoveDirectoryA("E"); }},
  };
  for (const auto& attempt : kTries) {
    EXPECT_FALSE(attempt.act()) << attempt.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << attempt.what;
  }
  EXPECT_EQ(contents("D"), std::vector<std::string>{"a.cmd=ours"});
  EXPECT_TRUE(testkit::exists("E"));
  // A second run may hold the same folders at the same time.
  Handle again = kNoHandle;
  ASSERT_EQ(fs().open_folder("D", &again), OpenResult::ok);
  fs().close(again);
  fs().close(empty);
  fs().close(full);
}

// What each step answers, by the host's own errors.
TEST(HeldFolders, StepsAnswerWithTheirReasons) {
  Layout run;
  write_file("P\\D\\taken", "somebody's");
  write_file("P\\D\\read-only", "kept");
  ASSERT_TRUE(SetFileAttributesA("P\\D\\read-only", FILE_ATTRIBUTE_READONLY));
  FileState seen;
  EXPECT_EQ(fs().look_in(run.folder, "none", false, &seen), LookResult::missing);
  // The ANSI calls drop trailing dots and blanks; so does a look in a folder.
  EXPECT_EQ(fs().look_in(run.folder, "a.cmd. ", false, &seen), LookResult::ok);
  EXPECT_TRUE(same_file(seen, run.read_state));
  EXPECT_EQ(fs().look_in(run.folder, "A.CMD", true, &seen), LookResult::ok);
  EXPECT_TRUE(same_file(seen, run.read_state));
  for (const char* no_entry : {"..", ".", "sub\\a.cmd", "sub/a.cmd", ""}) {
    EXPECT_EQ(fs().look_in(run.folder, no_entry, false, &seen), LookResult::failed) << no_entry;
  }
  EXPECT_EQ(fs().move_new(run.current, "tmp.cmd", run.folder, "taken", run.written), MoveResult::taken);
  EXPECT_EQ(read_file("P\\D\\taken"), "somebody's");
  Handle other = kNoHandle;
  EXPECT_EQ(fs().create_in(run.folder, "taken", &other), OpenResult::refused);
  EXPECT_EQ(fs().remove_in(run.folder, "read-only", kNoHandle), -1);
  EXPECT_EQ(read_file("P\\D\\read-only"), "kept");
  // FILE is still open for reading: it is not replaced.
  EXPECT_EQ(fs().move_over(run.current, "tmp.cmd", run.folder, "a.cmd", run.written, &run.read_state),
            MoveResult::failed);
  EXPECT_EQ(read_file("P\\D\\a.cmd"), "ours");
  EXPECT_EQ(fs().exchange(run.folder, "a.cmd", "taken"), MoveResult::not_had);
  Handle file_as_folder = kNoHandle;
  EXPECT_EQ(fs().open_folder("P\\D\\a.cmd", &file_as_folder), OpenResult::refused);
  EXPECT_EQ(fs().open_folder("P\\none", &file_as_folder), OpenResult::not_found);
}

// The text written beside FILE on another file system: a move there says
// so, and the copy goes by handles.
TEST(HeldFolders, AMoveToAnotherFileSystemSaysAcross) {
  const DWORD found = GetFileAttributesA("Z:\\dev\\shm");
  if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    GTEST_SKIP() << "no second file system to test with";
  }
  Layout run;
  TempDir there("Z:\\dev\\shm");
  Handle distant = kNoHandle;
  ASSERT_EQ(fs().open_folder(there.path().c_str(), &distant), OpenResult::ok);
  EXPECT_EQ(fs().move_new(run.current, "tmp.cmd", distant, "x.cmd", run.written), MoveResult::across);
  Handle copy = kNoHandle;
  ASSERT_EQ(fs().create_in(distant, ".cmdmute-copy", &copy), OpenResult::ok);
  EXPECT_EQ(fs().write(copy, "<", 1), 1);
  EXPECT_TRUE(fs().copy(run.written, copy));
  EXPECT_EQ(fs().flush(copy), 0);
  EXPECT_EQ(fs().move_new(distant, ".cmdmute-copy", distant, "x.cmd", copy), MoveResult::ok);
  fs().close(copy);
  EXPECT_EQ(contents(there.path()), std::vector<std::string>{"x.cmd=<new"});
  fs().close(distant);
}

// A file given back is its owner's alone and not hidden, whatever it had
// been given on the way.
TEST(HeldFolders, MakePrivateGivesTheFileToItsOwnerAlone) {
  Layout run;
  PSECURITY_DESCRIPTOR open_to_all = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open_to_all, nullptr));
  ASSERT_TRUE(SetFileSecurityA("P\\D\\a.cmd", DACL_SECURITY_INFORMATION, open_to_all));
  LocalFree(open_to_all);
  ASSERT_TRUE(SetFileAttributesA("P\\D\\a.cmd", FILE_ATTRIBUTE_HIDDEN));
  cmdmute::host::Security security;
  ASSERT_TRUE(fs().read_security(run.read, &security));
  ASSERT_TRUE(fs().write_security(run.written, security));
  EXPECT_FALSE(testkit::owner_only("tmp.cmd"));
  EXPECT_NE(GetFileAttributesA("tmp.cmd") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(fs().make_private(run.written), 0);
  EXPECT_TRUE(testkit::owner_only("tmp.cmd"));
  EXPECT_EQ(GetFileAttributesA("tmp.cmd") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace
