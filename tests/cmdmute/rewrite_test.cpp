// The run in this process, with a file system that fails where it is told.
#include "rewrite.h"

#include <gtest/gtest.h>

#include <string>

#include "fault_file_system.h"
#include "temp_dir.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::TempDir;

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

}  // namespace
