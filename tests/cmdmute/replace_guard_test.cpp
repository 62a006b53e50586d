// Another program changes the command file while a run works on it, at the
// last moment before the replace: the change must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fault_file_system.h"
#include "files.h"
#include "replace_texts.h"
#include "rewrite.h"
#include "run_in_process.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

using testkit::kNew;
using testkit::kOld;

void append(const char* to) {
  std::ofstream out(to, std::ios::binary | std::ios::app);
  out << "echo appended\r\n";
}
// Same size, other bytes: only the write time tells.
void rewrite_in_place(const char* to) { write_file(to, "XANDOR START\r\n"); }
// Longer, with its write time set back to what it was (or made within the
// same clock tick): only the size tells.
void append_keeping_write_time(const char* to) {
  const auto written = std::filesystem::last_write_time(to);
  append(to);
  std::filesystem::last_write_time(to, written);
}
// An editor that saves by writing a new file and renaming it over the old.
void save_by_rename(const char* to) {
  write_file("saved.tmp", "echo saved\r\n");
  std::filesystem::rename("saved.tmp", to);
}
void remove_it(const char* to) { std::filesystem::remove(to); }

void (*g_change)(const char* to) = nullptr;
void change_a_cmd() { g_change("a.cmd"); }

// Made right before the guard is taken, a change shows at the last look:
// after the exchange, or before the move where the file system has none.
TEST(ReplaceGuard, AChangeByAnotherProgramIsNeverOverwritten) {
  struct Case {
    const char* what;
    void (*change)(const char* to);
    const char* left;  // the command file afterwards, or nullptr for none
  };
  const std::string appended = kOld + "echo appended\r\n";
  for (const bool exchange : {true, false})
    for (const Case& c :
         {Case{"appended", append, appended.c_str()},
          Case{"appended, write time kept", append_keeping_write_time, appended.c_str()},
          Case{"rewritten in place", rewrite_in_place, "XANDOR START\r\n"},
          Case{"saved by rename", save_by_rename, "echo saved\r\n"}, Case{"removed", remove_it, nullptr}}) {
      TempDir dir;
      testkit::ChangeDir inside(dir.path());
      write_file("a.cmd", kOld);
      // An old write time, so that a change made within the same clock tick
      // still shows.
      std::filesystem::last_write_time("a.cmd", std::filesystem::last_write_time("a.cmd") - std::chrono::hours(1));
      FaultPlan plan;
      g_change = c.change;
      plan.act = change_a_cmd;
      // Where an open file cannot be replaced, the read hold shuts every
      // other writer out until it is let go, right before the last look.
      plan.act_before = cmdmute::host::native_file_system().replaces_open_files ? "guard" : "pause";
      if (!exchange) plan.lacking = {"exchange"};
      const std::string what = std::string(c.what) + (exchange ? "" : ", no exchange");
      EXPECT_EQ(run_in_process("a.cmd", plan), 1) << what;
      if (c.left != nullptr) {
        EXPECT_EQ(read_file("a.cmd"), c.left) << what;
      } else {
        EXPECT_FALSE(exists("a.cmd")) << what;
      }
      EXPECT_EQ(read_file("tmp.cmd"), kNew) << what;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()),
                c.left != nullptr ? 2 : 1)
          << what << ": something left beside the two files";
    }
}

// Reading the file, as a backup or an indexer would, is no change.
TEST(ReplaceGuard, AReaderAtTheLastMomentIsNoChange) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("a.cmd", kOld);
  FaultPlan plan;
  plan.act = [] { EXPECT_EQ(read_file("a.cmd"), kOld); };
  plan.act_before = "exchange";
  EXPECT_EQ(run_in_process("a.cmd", plan), 0);
  EXPECT_EQ(read_file("a.cmd"), kNew);
  EXPECT_FALSE(exists("tmp.cmd"));
}

}  // namespace
