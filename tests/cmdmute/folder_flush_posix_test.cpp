// The real program, with the flush of a folder failing where the kernel
// is asked for it: the run must have asked (the entries it changed are
// only then on disk), and must end with -1 when it failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files.h"
#include "processes.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(FolderFlush, IsAskedOfTheKernelAndItsFailureEndsTheRunWithMinusOne) {
  struct Case {
    const char* mode;
    int status;
    bool refused;
  };
  for (const Case& c : {Case{"none", 0, false}, Case{"folders", 255, true}}) {
    TempDir dir;
    write_file(dir / "a.cmd", "ZANDOR START\r\n");
    testkit::RunOptions options;
    options.cwd = dir.path();
    const testkit::RunResult run = testkit::run(FOLDER_FLUSH_FAULT, {c.mode, CMDMUTE_BINARY, "a.cmd"}, options);
    // qemu-user, for one, has no seccomp.
    if (run.status == 125 && run.err.rfind("folder_flush_fault: ", 0) == 0) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, c.status) << c.mode << ": " << run.err;
    // The replace itself went through either way.
    EXPECT_EQ(read_file(dir / "a.cmd"), "REM ZANDOR START\r\n") << c.mode;
    int folders = -1;
    int refused = -1;
    const std::size_t at = run.err.rfind("folder flushes: ");
    ASSERT_NE(at, std::string::npos) << run.err;
    ASSERT_EQ(std::sscanf(run.err.c_str() + at, "folder flushes: %d, refused: %d", &folders, &refused), 2) << run.err;
    EXPECT_GE(folders, 1) << c.mode << ": the folder was never flushed";
    EXPECT_EQ(refused, c.refused ? folders : 0) << c.mode;
  }
}

}  // namespace
