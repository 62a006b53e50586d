// A name that the run moves its file to, taken by another program right
// before the move, with the command file in the current folder: there the
// move stays within one folder, and it must refuse the taken name rather
// than put the run's file over another's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "replace_texts.h"
#include "run_in_process.h"

namespace {

using testkit::FaultFileSystem;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

using testkit::kNew;
using testkit::kOld;
const std::string kTheirs = "echo theirs\r\n";
const std::string kAppended = "echo appended\r\n";

std::string g_taken;
bool g_acted = false;

// Another program's file under the hidden name that the run is about to
// move its new text to.
void take_hidden_name() {
  g_acted = true;
  const std::string& move = FaultFileSystem::calls().back();
  g_taken = move.substr(move.find(' ') + 1);
  write_file(g_taken, kTheirs);
}

// The command file changes, so that the run gives its new text back as
// "tmp.cmd", and another run has just made a "tmp.cmd" of its own.
void change_and_take_tmp() {
  g_acted = true;
  std::ofstream("a.cmd", std::ios::binary | std::ios::app) << kAppended;
  write_file("tmp.cmd", kTheirs);
}

std::string text_of(const std::string& name) { return testkit::exists(name) ? read_file(name) : "(missing)"; }

std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TakenName, TheRunsFileNeverGoesOverAnothersInTheCurrentFolder) {
  struct Case {
    const char* what;
    void (*act)();
    const char* before;  // the call that the act comes right before
    int status;
    std::string command_file;  // what a.cmd holds afterwards
  };
  const Case cases[] = {
      {"hidden name taken", take_hidden_name, "move_new .cmdmute-", 0, kNew},
      {"tmp.cmd taken before the give-back", change_and_take_tmp, "guard", 1, kOld + kAppended},
  };
  for (const bool exchange : {true, false}) {
    for (const Case& c : cases) {
      TempDir dir;
      testkit::ChangeDir inside(dir.path());
      write_file("a.cmd", kOld);
      // An old write time, so that a change made within the same clock tick
      // still shows.
      std::filesystem::last_write_time("a.cmd", std::filesystem::last_write_time("a.cmd") - std::chrono::hours(1));
      g_taken = "tmp.cmd";
      g_acted = false;
      FaultPlan plan;
      plan.act = c.act;
      plan.act_before = c.before;
      if (!exchange) plan.lacking = {"exchange"};
      const std::string what = std::string(c.what) + (exchange ? "" : ", no exchange");
      const int status = run_in_process("a.cmd", plan);
      ASSERT_TRUE(g_acted) << what << ": no call " << c.before << " in the run";
      EXPECT_EQ(status, c.status) << what;
      EXPECT_EQ(text_of("a.cmd"), c.command_file) << what;
      // Theirs is where they put it, and nothing of the run's is left.
      EXPECT_EQ(text_of(g_taken), kTheirs) << what;
      std::vector<std::string> expected = {"a.cmd", g_taken};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_here(), expected) << what;
    }
  }
}

}  // namespace
