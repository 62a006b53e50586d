// The run in this process, with a file system that fails where it is told.
#include "rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "run_in_process.h"
#include "files.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

TEST(RewriteFaults, NoFailureEverReplacesTheCommandFile) {
  struct Case {
    const char* what;
    FaultPlan plan;
  };
  const std::string text = std::string(300000, 'z') + "\r\nZANDOR START\r\n";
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
      status = run_in_process("a.cmd");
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
    EXPECT_EQ(run_in_process("a.cmd"), 0);
  }
  EXPECT_EQ(read_file("a.cmd"), "REM kelva start\r\n");
}

TEST(Durable, TheFolderIsFlushedAfterTheReplace) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  std::filesystem::create_directory("sub");
  write_file("sub/a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem counting({});
    EXPECT_EQ(run_in_process("sub/a.cmd  "), 0);
    // The new file once, after its permissions; the folder once, after the
    // file has its name, and last.
    const auto& calls = testkit::FaultFileSystem::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush_folder"), 1);
    const int flushed = testkit::FaultFileSystem::first("flush");
    EXPECT_GT(flushed, testkit::FaultFileSystem::first("write_security"));
    EXPECT_GT(testkit::FaultFileSystem::first("exchange"), flushed);
    EXPECT_GT(testkit::FaultFileSystem::first("flush_folder"), testkit::FaultFileSystem::first("exchange"));
    EXPECT_EQ(testkit::FaultFileSystem::first("open_folder sub"), testkit::FaultFileSystem::first("open_folder") + 1);
  }
  EXPECT_EQ(read_file("sub/a.cmd"), "REM zandor start\r\n");
}

TEST(Durable, AFailedFolderFlushIsAFailure) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem faulty({.fail_flush_folder = true});
    EXPECT_EQ(run_in_process("a.cmd"), -1);
  }
  // The rename was made; only its reaching the disk is in doubt.
  EXPECT_EQ(read_file("a.cmd"), "REM zandor start\r\n");
  EXPECT_FALSE(exists("tmp.cmd"));
}

}  // namespace
