// The real cmdmute.exe, run in folders of its own from this Windows program,
// so that its whole 32-bit exit code is seen (-1 is 0xFFFFFFFF).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "security_win.h"
#include "files.h"
#include "processes.h"
#include "start_line_cases.h"
#include "text_reference.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::write_file;

const std::string kBinary = CMDMUTE_BINARY;
const std::string kCorpus = FUZZ_CORPUS;

const std::string kStart = "ZANDOR START\r\necho done\r\n";
const std::string kRewritten = "REM ZANDOR START\r\necho done\r\n";
const std::string kCannotOpen = "Cannot open input file.\r\n";

RunResult cmdmute_in(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return testkit::run(kBinary, args, options);
}

// An opening of the test's own, standing for another program's.
class Opened {
 public:
  Opened(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Opened() {
    if (ok()) CloseHandle(handle_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// 0 where `path` opens so (and is closed again), else the error.
DWORD open_error(const std::string& path, DWORD access, DWORD share) {
  const Opened opened(path, access, share);
  return opened.ok() ? 0 : GetLastError();
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string full_path(const std::string& name) {
  char full[1024];
  const DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : std::string();
}

// Owner, group and DACL, as text.
std::string security_of(const std::string& path) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  static unsigned char buffer[1 << 16];
  DWORD size = 0;
  if (!GetFileSecurityA(path.c_str(), kWhat, buffer, sizeof buffer, &size)) return "none";
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer, SDDL_REVISION_1, kWhat, &text, nullptr)) {
    return "none";
  }
  const std::string result = text;
  LocalFree(text);
  return result;
}

bool set_security(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  const bool done = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return done;
}

TEST(WinUsage, WithoutArgument23AndNoLineEnd) {
  TempDir dir;
  const RunResult result = cmdmute_in(dir, {});
  EXPECT_EQ(result.status, 23);
  EXPECT_EQ(result.out, "Usage: cmdmute filename");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

// Pipes whose reader is gone refuse the console text: the usage text still
// gives 23, the refused message of 24 gives -1.
TEST(WinUsage, ClosedPipesGiveTheStatusesOfTheTable) {
  {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.stdout_closed_pipe = true;
    EXPECT_EQ(testkit::run(kBinary, {}, options).status, 23);
  }
  TempDir dir;
  write_file(dir / "a.cmd", kStart);
  ASSERT_TRUE(CreateDirectoryA((dir / "tmp.cmd").c_str(), nullptr));
  RunOptions options;
  options.cwd = dir.path();
  options.stderr_closed_pipe = true;
  EXPECT_EQ(testkit::run(kBinary, {"a.cmd"}, options).status, -1);
  EXPECT_EQ(read_file(dir / "a.cmd"), kStart);
}

// The start-line cases as one command file, its lines ended either way, for
// each way the file may end.
TEST(WinRewrite, StartLinesGetRemAndLinesEndInCrLf) {
  for (const std::string line_end : {"\r\n", "\n"}) {
    for (const testkit::StartLineCase& last : testkit::last_start_line_pieces()) {
      const std::string what = (line_end == "\n" ? "LF, last " : "CR LF, last ") + testkit::shown(last.piece);
      TempDir dir;
      const testkit::StartLineFile file = testkit::start_line_file(line_end, last);
      write_file(dir / "a.cmd", file.before + "\x1a");
      const RunResult result = cmdmute_in(dir, {"a.cmd", "ignored"});
      EXPECT_EQ(result.status, 0) << what;
      EXPECT_EQ(result.out + result.err, "") << what;
      EXPECT_EQ(read_file(dir / "a.cmd"), file.after) << what;
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.cmd"}) << what;
    }
  }
}

TEST(WinRewrite, MissingFileIsCreatedEmptyAndStaysSo) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    const RunResult result = cmdmute_in(dir, {"new.cmd"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(read_file(dir / "new.cmd"), "");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.cmd"});
  }
}

// The same bytes as the plain rules give, and so as the POSIX build gives,
// for every file of the fuzzers' seed corpus.
TEST(WinRewrite, EveryCorpusFileGivesThePlainRewrite) {
  TempDir dir;
  int files = 0;
  for (const char* part : {"line_reader", "line_writer", "rewrite"}) {
    const std::string folder = kCorpus + "\\" + part;
    for (const std::string& name : names_in(folder)) {
      const std::string bytes = read_file(folder + "\\" + name);
      write_file(dir / "c.cmd", bytes);
      ASSERT_EQ(cmdmute_in(dir, {"c.cmd"}).status, 0) << part << "/" << name;
      EXPECT_EQ(read_file(dir / "c.cmd"), testkit::rewrite_file(bytes)) << part << "/" << name;
      ++files;
    }
  }
  EXPECT_GT(files, 40);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"c.cmd"});
}

TEST(WinUnreadable, NamesThatCannotBeReadGiveMinusOneAndLeaveNothing) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "folder").c_str(), nullptr));
  for (const std::string& name : {std::string("folder"), std::string("folder\\"), std::string(""), std::string("   "),
                                  std::string(",x"), std::string(300, 'n'), std::string("no\\such\\dir.cmd")}) {
    const RunResult result = cmdmute_in(dir, {name});
    EXPECT_EQ(result.status, -1) << '"' << name << '"';
    EXPECT_EQ(result.out + result.err, "") << '"' << name << '"';
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"}) << '"' << name << '"';
  }
}

// Another program holds the command file so that no reader of ours may in:
// -1, nothing made.
TEST(WinUnreadable, CommandFileHeldByAnotherProgramGivesMinusOne) {
  struct Case {
    const char* what;
    DWORD access;
    DWORD share;
  };
  for (const Case& c : {Case{"writing it", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
                        Case{"writing it, admitting readers", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
                        Case{"reading it, admitting nobody", GENERIC_READ, 0}}) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    RunResult result;
    {
      const Opened other(dir / "a.cmd", c.access, c.share);
      ASSERT_TRUE(other.ok()) << c.what;
      result = cmdmute_in(dir, {"a.cmd"});
    }
    EXPECT_EQ(result.status, -1) << c.what;
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart) << c.what;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.cmd"}) << c.what;
  }
}

void expect_24(const TempDir& dir, const std::string& name, const std::string& what) {
  const std::set<std::string> before = names_in(dir.path());
  const std::string text = read_file(dir / "tmp.cmd");
  const RunResult result = cmdmute_in(dir, {name});
  EXPECT_EQ(result.status, 24) << what;
  EXPECT_EQ(result.err, kCannotOpen) << what;
  EXPECT_EQ(result.out, "") << what;
  EXPECT_EQ(read_file(dir / "tmp.cmd"), text) << what;
  EXPECT_EQ(names_in(dir.path()), before) << what;
}

TEST(WinTempFile, TmpCmdThatMayNotBeEmptiedGives24) {
  {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    write_file(dir / "tmp.cmd", "old temp");
    ASSERT_TRUE(SetFileAttributesA((dir / "tmp.cmd").c_str(), FILE_ATTRIBUTE_READONLY));
    expect_24(dir, "a.cmd", "read-only");
    EXPECT_NE(attributes(dir / "tmp.cmd") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart);
  }
  {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    write_file(dir / "victim", "do not touch");
    ASSERT_TRUE(CreateHardLinkA((dir / "tmp.cmd").c_str(), (dir / "victim").c_str(), nullptr));
    expect_24(dir, "a.cmd", "a second name");
    EXPECT_EQ(read_file(dir / "victim"), "do not touch");
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart);
  }
  {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    ASSERT_TRUE(CreateDirectoryA((dir / "tmp.cmd").c_str(), nullptr));
    const RunResult result = cmdmute_in(dir, {"a.cmd"});
    EXPECT_EQ(result.status, 24) << "a folder";
    EXPECT_EQ(result.err, kCannotOpen) << "a folder";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.cmd", "tmp.cmd"}));
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart);
  }
}

// Another run that writes it (reading and writing, admitting readers), or a
// program that writes it, or one that reads it and admits no writer.
TEST(WinTempFile, TmpCmdHeldByAnotherProgramGives24) {
  struct Case {
    const char* what;
    DWORD access;
    DWORD share;
  };
  for (const Case& c : {Case{"another run", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE},
                        Case{"a writer", GENERIC_WRITE, kShareAll},
                        Case{"a reader admitting no writer", GENERIC_READ, FILE_SHARE_READ}}) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    write_file(dir / "tmp.cmd", "another run's text");
    {
      const Opened other(dir / "tmp.cmd", c.access, c.share);
      ASSERT_TRUE(other.ok()) << c.what;
      expect_24(dir, "a.cmd", c.what);
    }
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart) << c.what;
  }
}

// The command file is "tmp.cmd" itself, under any name that leads there.
TEST(WinTempFile, CommandFileThatIsTmpCmdGives24) {
  TempDir dir;
  write_file(dir / "tmp.cmd", kStart);
  ASSERT_TRUE(CreateHardLinkA((dir / "hard.cmd").c_str(), (dir / "tmp.cmd").c_str(), nullptr));
  for (const std::string& name : {std::string("tmp.cmd"), std::string(".\\tmp.cmd"), std::string("TMP.CMD"),
                                  std::string("tmp.cmd "), dir / "tmp.cmd", std::string("hard.cmd")}) {
    expect_24(dir, name, name);
    EXPECT_EQ(read_file(dir / "tmp.cmd"), kStart) << name;
  }
}

TEST(WinReplace, ReadOnlyCommandFileGives1AndTmpCmdHoldsTheText) {
  TempDir dir;
  write_file(dir / "a.cmd", kStart);
  ASSERT_TRUE(SetFileAttributesA((dir / "a.cmd").c_str(), FILE_ATTRIBUTE_READONLY));
  const RunResult result = cmdmute_in(dir, {"a.cmd"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(read_file(dir / "a.cmd"), kStart);
  EXPECT_NE(attributes(dir / "a.cmd") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(read_file(dir / "tmp.cmd"), kRewritten);
}

// Windows only: the platform's own device names. NUL is read (it is empty)
// and never replaced.
TEST(WinReplace, DeviceNameIsReadButNeverReplaced) {
  TempDir dir;
  const RunResult result = cmdmute_in(dir, {"NUL"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(dir / "tmp.cmd"), "");
}

// Windows only: a file open elsewhere cannot be replaced there, so a reader
// that came after the run had read the file (an editor showing it, with any
// sharing) makes the replace fail; the file is left as it was, and tmp.cmd,
// which had taken the file's security for the move, is its owner's alone
// again.
TEST(WinReplace, CommandFileThatAnotherProgramHasOpenAtTheEndGives1) {
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, kShareAll}) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    RunResult result;
    {
      const Opened reader(dir / "a.cmd", GENERIC_READ, share);
      ASSERT_TRUE(reader.ok());
      result = cmdmute_in(dir, {"a.cmd"});
    }
    EXPECT_EQ(result.status, 1) << share;
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart) << share;
    EXPECT_EQ(read_file(dir / "tmp.cmd"), kRewritten) << share;
    EXPECT_FALSE(testkit::owner_only(dir / "a.cmd")) << share;
    EXPECT_TRUE(testkit::owner_only(dir / "tmp.cmd")) << share;
  }
}

// While a run reads the command file, no other program can open it for
// writing under any name, and a second run in the folder gets no tmp.cmd.
TEST(WinShare, WhileARunReadsNobodyElseWritesAndASecondRunGives24) {
  TempDir dir;
  std::string line = "echo ZANDOR START and a few more words\r\n";
  std::string big;
  while (big.size() < (128u << 20)) big += line;
  write_file(dir / "big.cmd", big);
  ASSERT_TRUE(CreateHardLinkA((dir / "other.cmd").c_str(), (dir / "big.cmd").c_str(), nullptr));
  write_file(dir / "b.cmd", kStart);

  RunOptions options;
  options.cwd = dir.path();
  const int pid = testkit::start(kBinary, {"big.cmd"}, options);
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  const auto running = [&] { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; };
  while (running() && !exists(dir / "tmp.cmd")) Sleep(1);
  ASSERT_TRUE(running()) << "the run ended before it could be watched";

  std::vector<DWORD> errors;
  for (const std::string& name : {dir / "big.cmd", dir / "BIG.CMD", dir / ".\\big.cmd", dir / "other.cmd"}) {
    errors.push_back(open_error(name, GENERIC_WRITE, kShareAll));
  }
  errors.push_back(open_error(dir / "big.cmd", DELETE, kShareAll));
  const RunResult second = cmdmute_in(dir, {"b.cmd"});
  const bool watched = running();
  CloseHandle(process);
  const RunResult first = testkit::wait_for(pid);
  ASSERT_TRUE(watched) << "the run ended while it was watched";

  for (const DWORD error : errors) EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(second.status, 24);
  EXPECT_EQ(second.err, kCannotOpen);
  EXPECT_EQ(read_file(dir / "b.cmd"), kStart);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(read_file(dir / "big.cmd"), testkit::rewrite_file(big));
  EXPECT_EQ(read_file(dir / "other.cmd"), big);  // the other name keeps the old file
}

TEST(WinNames, BackslashesSlashesDotsAndDriveLetters) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  const std::string full = full_path(dir / "sub\\a.cmd");
  ASSERT_EQ(full[1], ':');
  for (const std::string& name :
       {std::string("sub\\a.cmd"), std::string("sub/a.cmd"), std::string(".\\sub\\..\\sub\\a.cmd"), full,
        std::string("SUB\\A.CMD"), std::string("sub\\a.cmd \t"), std::string("sub\\a.cmd\\")}) {
    write_file(dir / "sub\\a.cmd", kStart);
    const RunResult result = cmdmute_in(dir, {name});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(read_file(dir / "sub\\a.cmd"), kRewritten) << name;
    EXPECT_EQ(names_in(dir / "sub"), std::set<std::string>{"a.cmd"}) << name;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"sub"}) << name;
  }
}

// A file's bytes as pieces: text, or a run of NULs.
struct Stretch {
  std::string text;
  std::uint64_t zeros = 0;
};

// Writes the text pieces where they lie and leaves the NULs between them as
// holes where the file system has them (sparse), so that the file costs
// little disk and time.
void write_sparse(const std::string& path, const std::vector<Stretch>& stretches) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD ignored = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // where it can be
  std::uint64_t at = 0;
  for (const Stretch& stretch : stretches) {
    at += stretch.zeros;
    if (stretch.text.empty()) continue;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    DWORD put = 0;
    ASSERT_TRUE(SetFilePointerEx(file, position, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(file, stretch.text.data(), static_cast<DWORD>(stretch.text.size()), &put, nullptr));
    ASSERT_EQ(put, stretch.text.size());
    at += stretch.text.size();
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(at);
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

// Reads the file through and compares it with the stretches: "" when equal,
// else where they part.
std::string compare_file(const std::string& path, const std::vector<Stretch>& stretches) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open, error " + std::to_string(GetLastError());
  static char got[1 << 20];
  static char want[sizeof got];
  std::uint64_t at = 0;
  std::size_t index = 0;
  std::uint64_t into = 0;  // bytes of stretches[index] compared so far
  std::string difference;
  for (;;) {
    DWORD length = 0;
    if (!ReadFile(file, got, sizeof got, &length, nullptr)) {
      difference = "read failed at " + std::to_string(at);
      break;
    }
    // What the stretches hold for this block.
    std::size_t filled = 0;
    while (filled < length && index < stretches.size()) {
      const Stretch& stretch = stretches[index];
      const std::uint64_t size = stretch.zeros + stretch.text.size();
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - into, length - filled));
      if (into < stretch.zeros) {
        take = static_cast<std::size_t>(std::min<std::uint64_t>(take, stretch.zeros - into));
        std::memset(want + filled, 0, take);
      } else {
        std::memcpy(want + filled, stretch.text.data() + (into - stretch.zeros), take);
      }
      filled += take;
      into += take;
      if (into == size) ++index, into = 0;
    }
    if (filled < length) {
      difference = "longer than expected: " + std::to_string(at + length) + " bytes or more";
      break;
    }
    if (std::memcmp(got, want, length) != 0) {
      std::size_t i = 0;
      while (got[i] == want[i]) ++i;
      difference = "differs at byte " + std::to_string(at + i);
      break;
    }
    at += length;
    if (length == 0) {
      if (index < stretches.size()) difference = "ends early, at " + std::to_string(at);
      break;
    }
  }
  CloseHandle(file);
  return difference;
}

// A file over 4 GiB, with start lines at its beginning, across the 4 GiB
// mark and at its end, and NULs between them: sizes and offsets past 32
// bits, in the x86 build too.
TEST(WinLargeFile, OverFourGiBIsRewrittenWhole) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  const std::string head = "ZANDOR START\r\n";
  const std::string across = "\r\nKELVA START\r\n";
  const std::string tail = "\r\nzandor start\nlast\x1a";
  const std::uint64_t across_at = k4GiB - 8;  // the start line's K at 4 GiB - 6
  const std::uint64_t tail_at = k4GiB + (1 << 20);
  const std::vector<Stretch> before = {
      {head}, {across, across_at - head.size()}, {tail, tail_at - across_at - across.size()}};
  const std::vector<Stretch> after = {{"REM " + head},
                                      {"\r\nREM KELVA START\r\n", across_at - head.size()},
                                      {"\r\nREM zandor start\r\nlast", tail_at - across_at - across.size()}};
  TempDir dir;
  write_sparse(dir / "big.cmd", before);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA((dir / "big.cmd").c_str(), GetFileExInfoStandard, &data));
  ASSERT_EQ((std::uint64_t{data.nFileSizeHigh} << 32) + data.nFileSizeLow, tail_at + tail.size());
  // The new text is written whole: a disk without room for it is no fault
  // of the program's.
  ULARGE_INTEGER room;
  if (GetDiskFreeSpaceExA(dir.path().c_str(), &room, nullptr, nullptr) &&
      room.QuadPart < tail_at + (std::uint64_t{256} << 20)) {
    GTEST_SKIP() << "needs about 4.3 GB of free disk, has " << room.QuadPart;
  }

  EXPECT_EQ(cmdmute_in(dir, {"big.cmd"}).status, 0);
  EXPECT_EQ(compare_file(dir / "big.cmd", after), "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"big.cmd"});
}

// Full paths of up to 259 characters are names; 260 is too long.
TEST(WinNames, FullPathsOf259CharactersButNot260) {
  TempDir dir;
  const std::string base = full_path(dir.path());
  ASSERT_LT(base.size(), 180u);
  const std::string folder = std::string(200 - base.size() - 1, 'd');
  ASSERT_TRUE(CreateDirectoryA((base + "\\" + folder).c_str(), nullptr));
  const std::string name259 = folder + "\\" + std::string(259 - 201, 'f');
  const std::string name260 = folder + "\\" + std::string(260 - 201, 'g');
  ASSERT_EQ(full_path(dir / name259).size(), 259u);
  ASSERT_EQ(base.size() + 1 + name260.size(), 260u);
  write_file(dir / name259, kStart);
  write_file("\\\\?\\" + base + "\\" + name260, kStart);

  EXPECT_EQ(cmdmute_in(dir, {name259}).status, 0);
  EXPECT_EQ(read_file(dir / name259), kRewritten);
  EXPECT_EQ(cmdmute_in(dir, {name260}).status, -1);
  EXPECT_EQ(read_file("\\\\?\\" + base + "\\" + name260), kStart);
  EXPECT_FALSE(exists(dir / "tmp.cmd"));
}

// The folder of this test program, to make test folders beside it.
std::string own_folder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/"));
}

TEST(WinNames, CommandFileOnAnotherDrive) {
  TempDir here;
  TempDir there(own_folder().c_str());
  const std::string file = full_path(there / "far.cmd");
  if (std::toupper(file[0]) == std::toupper(full_path(here.path())[0])) GTEST_SKIP() << "one drive only";
  write_file(file, kStart);
  EXPECT_EQ(cmdmute_in(here, {file}).status, 0);
  EXPECT_EQ(read_file(file), kRewritten);
  EXPECT_EQ(names_in(here.path()), std::set<std::string>{});
  EXPECT_EQ(names_in(there.path()), std::set<std::string>{"far.cmd"});
}

// Under wine: Z:\dev\shm is another file system than the test folders, so
// the text is copied beside the file and renamed there.
TEST(WinNames, CommandFileOnAnotherFileSystem) {
  const std::string shm = "Z:\\dev\\shm";
  const DWORD found = attributes(shm);
  if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    GTEST_SKIP() << "no second file system to test with";
  }
  TempDir here;
  TempDir there(shm.c_str());
  const std::string plain = there / "far.cmd";
  const std::string hidden = there / "hidden.cmd";
  write_file(plain, kStart);
  write_file(hidden, kStart);
  ASSERT_TRUE(set_security(plain, "D:P(A;;FA;;;" + testkit::own_user_text() + ")"));
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string security = security_of(plain);
  for (const std::string& file : {plain, hidden}) {
    const RunResult result = cmdmute_in(here, {file});
    EXPECT_EQ(result.status, 0) << file;
    EXPECT_EQ(read_file(file), kRewritten) << file;
  }
  EXPECT_EQ(names_in(here.path()), std::set<std::string>{});
  EXPECT_EQ(names_in(there.path()), (std::set<std::string>{"far.cmd", "hidden.cmd"}));
  EXPECT_EQ(attributes(plain) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes(hidden) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(security_of(plain), security);
}

TEST(WinKeeps, AttributesOtherThanTheArchiveBit) {
  constexpr DWORD kSeen = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY;
  for (const DWORD kept : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                           DWORD{FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
    TempDir dir;
    write_file(dir / "a.cmd", kStart);
    ASSERT_TRUE(SetFileAttributesA((dir / "a.cmd").c_str(), kept));
    const DWORD before = attributes(dir / "a.cmd");
    EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}).status, 0) << kept;
    EXPECT_EQ(read_file(dir / "a.cmd"), kRewritten) << kept;
    EXPECT_EQ(attributes(dir / "a.cmd") & kSeen, before & kSeen) << kept;
  }
}

// The new file is no more open to others than the old one: it takes the old
// one's owner, group and DACL (as far as this system shows them).
TEST(WinKeeps, SecurityOfTheCommandFile) {
  TempDir dir;
  write_file(dir / "a.cmd", kStart);
  write_file(dir / "plain", "");
  ASSERT_TRUE(set_security(dir / "a.cmd", "D:P(A;;FA;;;" + testkit::own_user_text() + ")"));
  const std::string before = security_of(dir / "a.cmd");
  ASSERT_NE(before, security_of(dir / "plain"));  // else this shows nothing
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}).status, 0);
  EXPECT_EQ(read_file(dir / "a.cmd"), kRewritten);
  EXPECT_EQ(security_of(dir / "a.cmd"), before);
}

}  // namespace
