// Windows only: the share modes of a run, seen from inside it at the moments
// that matter (another opening in this process is refused as one from
// another program would be).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "rewrite.h"
#include "run_in_process.h"
#include "security_win.h"
#include "files.h"


namespace {

using testkit::FaultPlan;
using testkit::ImportSwap;
using testkit::owner_only;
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
  const std::string text = std::string(200000, 'x') + "\r\nZANDOR START\r\n";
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
  EXPECT_EQ(read_file("a.cmd"), std::string(200000, 'x') + "\r\nREM ZANDOR START\r\n");
}

// The new file, under whichever name it has: "tmp.cmd", or the hidden one
// beside the command file.
std::string new_file_name() {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(".cmdmute-*", &entry);
  if (search == INVALID_HANDLE_VALUE) return "tmp.cmd";
  FindClose(search);
  return entry.cFileName;
}

// From the close of tmp.cmd to its last move, the hold keeps other writers
// out of it, under either name; afterwards the file is free.
TEST(WinRunShares, TmpCmdStaysShutToWritersUntilItHasTakenThePlace) {
  for (const char* moment : {"open_folder", "write_security", "move_over"}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", "ZANDOR START\r\n");
    g_seen.clear();
    FaultPlan plan;
    plan.act_before = moment;
    plan.act = [] { g_seen.push_back(open_error(new_file_name().c_str(), GENERIC_WRITE, kShareAll)); };
    EXPECT_EQ(run_in_process("a.cmd", plan), 0) << moment;
    EXPECT_EQ(g_seen, std::vector<DWORD>{ERROR_SHARING_VIOLATION}) << moment;
    EXPECT_EQ(read_file("a.cmd"), "REM ZANDOR START\r\n") << moment;
    EXPECT_EQ(open_error("a.cmd", GENERIC_WRITE, FILE_SHARE_READ), 0u) << moment;
  }
}

// tmp.cmd is its owner's alone from its creation to the replace: a new one
// is created so, an existing one is made so before the text goes in.
TEST(WinPrivate, TmpCmdIsItsOwnersAloneUntilTheReplace) {
  for (const bool existing : {false, true}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", "ZANDOR START\r\n");
    ASSERT_FALSE(owner_only("a.cmd"));  // else this shows nothing
    if (existing) {
      write_file("tmp.cmd", "old");
      ASSERT_FALSE(owner_only("tmp.cmd"));
    }
    static bool seen;
    seen = false;
    FaultPlan plan;
    plan.act_before = "open_folder";
    plan.act = [] { seen = owner_only("tmp.cmd"); };
    EXPECT_EQ(run_in_process("a.cmd", plan), 0) << existing;
    EXPECT_TRUE(seen) << existing;
    EXPECT_EQ(read_file("a.cmd"), "REM ZANDOR START\r\n") << existing;
  }
}

// Whether the handle's file has the copy's hidden name.
bool is_copy_beside(HANDLE file) {
  char path[MAX_PATH + 8];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  return length > 0 && length < sizeof path && std::string(path, length).find(".cmdmute-") != std::string::npos;
}

// This program's import entries, which the backend's calls go through, and
// the real functions, saved before their entries are swapped.
auto* const g_set_entry = testkit::import_entry<decltype(&SetKernelObjectSecurity)>("SetKernelObjectSecurity");
auto* const g_get_entry = testkit::import_entry<decltype(&GetKernelObjectSecurity)>("GetKernelObjectSecurity");
auto* const g_volume_entry =
    testkit::import_entry<decltype(&GetVolumeInformationByHandleW)>("GetVolumeInformationByHandleW");
const auto g_set_security = *g_set_entry;
const auto g_get_security = *g_get_entry;
const auto g_volume_information = *g_volume_entry;

BOOL WINAPI refuse_for_the_copy(HANDLE file, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security) {
  if (is_copy_beside(file)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return g_set_security(file, what, security);
}

bool give_everybody_everything(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const bool done = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return done;
}

// On another file system the text is copied beside the command file; where
// that copy cannot take the file's security, it goes again, through its own
// handle, and tmp.cmd keeps the text, its owner's alone.
TEST(WinPrivate, TheCopyBesideGoesWhenItCannotTakeTheSecurity) {
  const DWORD found = GetFileAttributesA("Z:\\dev\\shm");
  if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    GTEST_SKIP() << "no second file system to test with";
  }
  TempDir here;
  TempDir there("Z:\\dev\\shm");
  testkit::ChangeDir inside(here.path());
  const std::string file = there / "far.cmd";
  write_file(file, "ZANDOR START\r\n");
  // A DACL that no new file has, so that the copy must be given it.
  ASSERT_TRUE(give_everybody_everything(file));
  int status = 0;
  {
    const ImportSwap swap(g_set_entry, refuse_for_the_copy);
    status = run_in_process(file.c_str(), FaultPlan{});
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(file), "ZANDOR START\r\n");
  WIN32_FIND_DATAA entry;
  std::vector<std::string> names;
  const HANDLE search = FindFirstFileA((there / "*").c_str(), &entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    if (entry.cFileName[0] != '.' || entry.cFileName[1] != '\0') names.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  names.erase(std::remove(names.begin(), names.end(), ".."), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"far.cmd"});
  EXPECT_EQ(read_file("tmp.cmd"), "REM ZANDOR START\r\n");
  EXPECT_TRUE(owner_only("tmp.cmd"));
}

// The owner check of an existing tmp.cmd: an owner that cannot be read is
// somebody else's (24, tmp.cmd untouched), except on a volume that keeps no
// ACLs, where there are no owners to read.
BOOL WINAPI no_owner(HANDLE file, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR security, DWORD size,
                     LPDWORD needed) {
  if (what == OWNER_SECURITY_INFORMATION) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return g_get_security(file, what, security, size, needed);
}

BOOL WINAPI keeps_no_acls(HANDLE file, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD length, LPDWORD flags,
                          LPWSTR system, DWORD system_size) {
  if (!g_volume_information(file, name, name_size, serial, length, flags, system, system_size)) return FALSE;
  if (flags != nullptr) *flags &= ~static_cast<DWORD>(FILE_PERSISTENT_ACLS);
  return TRUE;
}

TEST(WinOwner, AnOwnerThatCannotBeReadCountsAsAnotherUsers) {
  for (const bool acls : {true, false}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", "ZANDOR START\r\n");
    write_file("tmp.cmd", "somebody's");
    int status = 0;
    {
      const ImportSwap owner(g_get_entry, no_owner);
      const ImportSwap volume(g_volume_entry, acls ? g_volume_information : keeps_no_acls);
      status = run_in_process("a.cmd");
    }
    if (acls) {
      EXPECT_EQ(status, 24);
      EXPECT_EQ(read_file("tmp.cmd"), "somebody's");
      EXPECT_EQ(read_file("a.cmd"), "ZANDOR START\r\n");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file("a.cmd"), "REM ZANDOR START\r\n");
    }
  }
}

}  // namespace

namespace {

unsigned long long index_of(const char* name) {
  const HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return got ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// An existing tmp.cmd of the user's own is never emptied and written: a
// file born in the run takes its place, and where another program keeps a
// handle on it, the run cannot, and gives 24 with it untouched.
TEST(WinTempFile, AnExistingTmpCmdIsReplacedNeverReused) {
  for (const bool kept : {false, true}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    write_file("a.cmd", "ZANDOR START\r\n");
    write_file("tmp.cmd", "left from before\r\n");
    const unsigned long long before = index_of("tmp.cmd");
    ASSERT_NE(before, 0u);
    const HANDLE other = kept ? CreateFileA("tmp.cmd", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE;
    ASSERT_EQ(kept, other != INVALID_HANDLE_VALUE);
    const int status = run_in_process("a.cmd");
    if (kept) {
      EXPECT_EQ(status, 24);
      EXPECT_EQ(read_file("tmp.cmd"), "left from before\r\n");
      EXPECT_EQ(read_file("a.cmd"), "ZANDOR START\r\n");
      char through[64] = {};
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(other, through, sizeof through - 1, &got, nullptr));
      EXPECT_EQ(std::string(through, got), "left from before\r\n");
      CloseHandle(other);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file("a.cmd"), "REM ZANDOR START\r\n");
      EXPECT_NE(index_of("a.cmd"), before);
      EXPECT_FALSE(testkit::exists("tmp.cmd"));
    }
    std::vector<std::string> left = testkit::contents(".");
    EXPECT_EQ(left.size(), kept ? 2u : 1u) << kept;
  }
}

}  // namespace
