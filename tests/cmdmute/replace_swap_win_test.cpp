// Windows only: a whole run on P\D\a.cmd while another program renames a
// folder on the path away and puts another in its place, holding a file of
// the same name, right before one step of the run, for every step in turn.
// Whatever the moment, nothing in the folder put in place changes, and
// nothing of the other program's reaches the current folder.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "replace_texts.h"
#include "run_in_process.h"
#include "security_win.h"

namespace {

using testkit::contents;
using testkit::FaultFileSystem;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

using testkit::kNew;
using testkit::kOld;
const std::string kTheirs = "theirs\r\n";

// The folder swapped: P (above the held folder) or P\D (the held one,
// which can be swapped only before the run holds it).
const char* g_swapped = nullptr;

void swap_folder() {
  const std::string folder = g_swapped;
  if (!MoveFileA(folder.c_str(), (folder + ".away").c_str())) return;  // held: refused
  CreateDirectoryA(folder.c_str(), nullptr);
  CreateDirectoryA("P\\D", nullptr);
  write_file("P\\D\\a.cmd", kTheirs);
}

// The steps of an undisturbed run, as the fault file system numbers them.
std::vector<std::string> steps_of_a_run() {
  TempDir top;
  testkit::ChangeDir inside(top.path());
  CreateDirectoryA("P", nullptr);
  CreateDirectoryA("P\\D", nullptr);
  write_file("P\\D\\a.cmd", kOld);
  FaultFileSystem faults(FaultPlan{});
  EXPECT_EQ(run_in_process("P\\D\\a.cmd"), 0);
  return FaultFileSystem::calls();
}

class SwapBeforeEveryStep : public testing::TestWithParam<const char*> {};

TEST_P(SwapBeforeEveryStep, NothingOutsideTheFolderThatWasReadChanges) {
  const std::vector<std::string> steps = steps_of_a_run();
  ASSERT_GT(steps.size(), 10u);
  g_swapped = GetParam();
  int swapped = 0;
  for (int at = 0; at < static_cast<int>(steps.size()); ++at) {
    const std::string moment =
        std::string(g_swapped) + " swapped before " + steps[at] + " (" + std::to_string(at) + ")";
    TempDir top;
    testkit::ChangeDir inside(top.path());
    CreateDirectoryA("P", nullptr);
    CreateDirectoryA("P\\D", nullptr);
    write_file("P\\D\\a.cmd", kOld);
    FaultPlan plan;
    plan.act = swap_folder;
    plan.act_at = at;
    const int status = run_in_process("P\\D\\a.cmd", plan);
    if (!testkit::exists(std::string(g_swapped) + ".away")) continue;  // the run held it
    ++swapped;
    // The folder put in place holds its own file alone, unchanged.
    EXPECT_EQ(contents("P\\D"), std::vector<std::string>{"a.cmd=" + kTheirs}) << moment;
    // The current folder holds the run's own tmp.cmd at most.
    const std::vector<std::string> here = contents(".");
    for (const std::string& entry : here) {
      if (entry.rfind("P", 0) == 0) continue;
      EXPECT_EQ(entry, "tmp.cmd=" + kNew) << moment;
    }
    // The file that was read is the new text, or as it was.
    const std::string away = std::string(g_swapped) + ".away" + (std::string(g_swapped) == "P" ? "\\D" : "");
    const std::string now = read_file(away + "\\a.cmd");
    EXPECT_TRUE(now == kOld || now == kNew) << moment << ": " << now;
    EXPECT_TRUE(status == 0 || status == 1 || status == -1) << moment << ": " << status;
  }
  EXPECT_GT(swapped, 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, SwapBeforeEveryStep, testing::Values("P", "P\\D"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "AboveTheFolder" : "TheFolderItself");
                         });

// The hidden name, right after the move to it: another program with delete
// rights in the folder tries to move the run's file aside and put its own
// there. The run holds its file without delete sharing, so the move is
// refused, and the run goes on with its own file.
DWORD g_refused = 0;

void take_the_hidden_name() {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA("P\\D\\.cmdmute-*", &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  const std::string hidden = std::string("P\\D\\") + entry.cFileName;
  if (MoveFileA(hidden.c_str(), "P\\D\\aside")) {
    write_file(hidden, kTheirs);
  } else {
    g_refused = GetLastError();
  }
}

TEST(ReplaceOnWindows, NoOtherProgramCanTakeTheHiddenName) {
  TempDir top;
  testkit::ChangeDir inside(top.path());
  CreateDirectoryA("P", nullptr);
  CreateDirectoryA("P\\D", nullptr);
  write_file("P\\D\\a.cmd", kOld);
  FaultPlan plan;
  plan.act = take_the_hidden_name;
  plan.act_before = "look_in .cmdmute-";
  g_refused = 0;
  EXPECT_EQ(run_in_process("P\\D\\a.cmd", plan), 0);
  EXPECT_EQ(g_refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(contents("P\\D"), std::vector<std::string>{"a.cmd=" + kNew});
  EXPECT_EQ(contents("."), std::vector<std::string>{"P=/"});
}

// A move into place that is refused gives the text back as tmp.cmd, its
// owner's alone and not hidden, whatever the command file's permissions.
TEST(ReplaceOnWindows, ARefusedMoveGivesTheFileBackOwnerOnly) {
  for (const bool hidden : {false, true}) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    CreateDirectoryA("P", nullptr);
    write_file("P\\a.cmd", kOld);
    PSECURITY_DESCRIPTOR open_to_all = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open_to_all,
                                                                     nullptr));
    ASSERT_TRUE(SetFileSecurityA("P\\a.cmd", DACL_SECURITY_INFORMATION, open_to_all));
    LocalFree(open_to_all);
    if (hidden) {
      ASSERT_TRUE(SetFileAttributesA("P\\a.cmd", FILE_ATTRIBUTE_HIDDEN));
    }
    ASSERT_FALSE(testkit::owner_only("P\\a.cmd"));
    int move_over = -1;
    {
      FaultFileSystem faults(FaultPlan{});
      write_file("P\\b.cmd", kOld);
      ASSERT_EQ(run_in_process("P\\b.cmd"), 0);
      move_over = FaultFileSystem::first("move_over");
    }
    ASSERT_GE(move_over, 0);
    FaultPlan plan;
    plan.fail_at = move_over;
    EXPECT_EQ(run_in_process("P\\a.cmd", plan), 1) << hidden;
    EXPECT_EQ(read_file("P\\a.cmd"), kOld) << hidden;
    EXPECT_EQ(read_file("tmp.cmd"), kNew) << hidden;
    EXPECT_TRUE(testkit::owner_only("tmp.cmd")) << hidden;
    EXPECT_EQ(GetFileAttributesA("tmp.cmd") & FILE_ATTRIBUTE_HIDDEN, 0u) << hidden;
    EXPECT_EQ(contents("P"), (std::vector<std::string>{"a.cmd=" + kOld, "b.cmd=" + kNew})) << hidden;
  }
}

}  // namespace
