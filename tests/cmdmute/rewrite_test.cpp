// The run in this process, with a file system that fails where it is told.
#include "rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "temp_dir.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

int run_on(const char* name) {
  char program[] = "cmdmute";
  std::string copy = name;
  char* argv[] = {program, copy.data(), nullptr};
  return cmdmute::main_routine(2, argv);
}

TEST(RewriteFaults, NoFailureEverReplacesTheCommandFile) {
  struct Case {
    const char* what;
    FaultPlan plan;
  };
  const std::string text = std::string(20000, 'z') + "\r\nZANDOR START\r\n";
  for (const Case& c :
       {Case{"first read", {.fail_read_call = 0}}, Case{"later read", {.fail_read_call = 3}},
        Case{"first write", {.fail_write_call = 0}}, Case{"short write", {.fail_write_call = 2, .short_write = true}},
        Case{"close", {.fail_close = true}}}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    testkit::write_file("a.cmd", text);
    int status = 0;
    {
      testkit::FaultFileSystem faulty(c.plan);
      status = run_on("a.cmd");
    }
    EXPECT_EQ(status, -1) << c.what;
    EXPECT_EQ(read_file("a.cmd"), text) << c.what;
    EXPECT_FALSE(exists("tmp.cmd")) << c.what;
  }
}

TEST(RewriteFaults, RunsThroughWithoutFaults) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  testkit::write_file("a.cmd", "kelva start\r\n");
  {
    testkit::FaultFileSystem counting({});
    EXPECT_EQ(run_on("a.cmd"), 0);
  }
  EXPECT_EQ(read_file("a.cmd"), "REM kelva start\r\n");
}

// What other programs do to a command file while a run reads it. Each
// leaves "b.cmd" as the text the run must find afterwards.
const char kOtherText[] = "echo saved by an editor\r\n";

void editor_saves_over(const char* name) {
  write_file("editor.tmp", kOtherText);
  std::filesystem::rename("editor.tmp", name);
  write_file("b.cmd", kOtherText);
}

void appends(const char* name) {
  std::ofstream(name, std::ios::binary | std::ios::app) << "echo appended\r\n";
  write_file("b.cmd", read_file(name));
}

void rewrites_in_place(const char* name) {
  std::string same_size = read_file(name);
  same_size[0] = 'X';
  std::ofstream(name, std::ios::binary | std::ios::in | std::ios::out) << same_size;
  write_file("b.cmd", same_size);
}

void removes(const char* name) { std::filesystem::remove(name); }

TEST(ChangedMeanwhile, AnotherProgramsChangeIsNeverOverwritten) {
  struct Case {
    const char* what;
    void (*change)(const char*);
  };
  const std::string text = "echo one\r\nKELVA START\r\n";
  for (const Case& c : {Case{"an editor saves a new file over it", editor_saves_over}, Case{"appended to", appends},
                        Case{"rewritten in place, same size", rewrites_in_place}, Case{"removed", removes}}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", text);
    // An old write time, so that a change made at once still shows.
    const auto an_hour_ago = std::filesystem::last_write_time("a.cmd") - std::chrono::hours(1);
    std::filesystem::last_write_time("a.cmd", an_hour_ago);
    int status = 0;
    {
      testkit::FaultFileSystem faulty({.before_replace = c.change});
      status = run_on("a.cmd");
    }
    EXPECT_EQ(status, 1) << c.what;
    if (exists("b.cmd")) {
      EXPECT_EQ(read_file("a.cmd"), read_file("b.cmd")) << c.what;
    } else {
      EXPECT_FALSE(exists("a.cmd")) << c.what;
    }
    EXPECT_EQ(read_file("tmp.cmd"), "echo one\r\nREM KELVA START\r\n") << c.what;
  }
}

TEST(Durable, TheFolderIsFlushedAfterTheReplace) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  std::filesystem::create_directory("sub");
  write_file("sub/a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem counting({});
    EXPECT_EQ(run_on("sub/a.cmd  "), 0);
    EXPECT_EQ(testkit::FaultFileSystem::calls(),
              (std::vector<std::string>{"replace sub/a.cmd", "flush_folder sub/a.cmd"}));
  }
  EXPECT_EQ(read_file("sub/a.cmd"), "REM zandor start\r\n");
}

TEST(Durable, AFailedFolderFlushIsAFailure) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem faulty({.fail_flush_folder = true});
    EXPECT_EQ(run_on("a.cmd"), -1);
  }
  // The rename was made; only its reaching the disk is in doubt.
  EXPECT_EQ(read_file("a.cmd"), "REM zandor start\r\n");
  EXPECT_FALSE(exists("tmp.cmd"));
}

}  // namespace
