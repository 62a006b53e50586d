// Windows only: the share modes of a run, seen from inside it at the moments
// that matter (another opening in this process is refused as one from
// another program would be).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_file_system.h"
#include "rewrite.h"
#include "run_in_process.h"
#include "temp_dir.h"

namespace {

using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD open_error(const char* name, DWORD access, DWORD share) {
  const HANDLE file = CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

std::vector<DWORD> g_seen;

TEST(WinRunShares, WhileItReadsTheFileAndTmpCmdAreShutToWriters) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  const std::string text = std::string(10000, 'x') + "\r\nZANDOR START\r\n";
  write_file("a.cmd", text);
  ASSERT_TRUE(CreateHardLinkA("other.cmd", "a.cmd", nullptr));
  g_seen.clear();
  FaultPlan plan;
  // At the second read tmp.cmd is open too.
  plan.before_read = [](cmdmute::host::Handle) {
    static int reads = 0;
    if (++reads != 2) return;
    for (const char* name : {"a.cmd", "A.CMD", ".\\a.cmd", "other.cmd", "tmp.cmd"}) {
      g_seen.push_back(open_error(name, GENERIC_WRITE, kShareAll));
    }
    // Readers that admit the run's own access are let in.
    g_seen.push_back(open_error("a.cmd", GENERIC_READ, FILE_SHARE_READ));
    g_seen.push_back(open_error("tmp.cmd", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  };
  EXPECT_EQ(run_in_process("a.cmd", plan), 0);
  const DWORD kRefused = ERROR_SHARING_VIOLATION;
  EXPECT_EQ(g_seen, (std::vector<DWORD>{kRefused, kRefused, kRefused, kRefused, kRefused, 0, 0}));
  EXPECT_EQ(read_file("a.cmd"), std::string(10000, 'x') + "\r\nREM ZANDOR START\r\n");
}

// Between the close of tmp.cmd and its move, the hold keeps other writers
// out of it; afterwards the file is free.
TEST(WinRunShares, TmpCmdStaysShutToWritersUntilItHasTakenThePlace) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("a.cmd", "ZANDOR START\r\n");
  g_seen.clear();
  FaultPlan plan;
  plan.before_replace = [](const char*) { g_seen.push_back(open_error("tmp.cmd", GENERIC_WRITE, kShareAll)); };
  EXPECT_EQ(run_in_process("a.cmd", plan), 0);
  EXPECT_EQ(g_seen, std::vector<DWORD>{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(read_file("a.cmd"), "REM ZANDOR START\r\n");
  EXPECT_EQ(open_error("a.cmd", GENERIC_WRITE, FILE_SHARE_READ), 0u);
}

}  // namespace
