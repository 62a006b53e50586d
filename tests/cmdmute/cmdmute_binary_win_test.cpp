// The real cmdmute.exe, run in folders of its own from this Windows program,
// so that its whole 32-bit exit code is seen (-1 is 0xFFFFFFFF): what only
// Windows has (share modes, device names, drives, attributes, security).
// The cases both hosts share: cmdmute_binary_test.cpp.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmdmute_runs.h"
#include "files.h"
#include "host_rules.h"
#include "processes.h"
#include "security_win.h"
#include "text_reference.h"

namespace {

const std::string kBinary = CMDMUTE_BINARY;
const std::string& kStart = testkit::kStartText;
const std::string& kRewritten = testkit::kStartRewritten;

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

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

// Windows only: the platform's own device names. NUL is read (it is empty)
// and never replaced.
TEST(WinReplace, DeviceNameIsReadButNeverReplaced) {
  TempDir dir;
  const testkit::RunResult result = testkit::cmdmute_in(dir, {"NUL"});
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
    testkit::RunResult result;
    {
      const Opened reader(dir / "a.cmd", GENERIC_READ, share);
      ASSERT_TRUE(reader.ok());
      result = testkit::cmdmute_in(dir, {"a.cmd"});
    }
    EXPECT_EQ(result.status, 1) << share;
    EXPECT_EQ(read_file(dir / "a.cmd"), kStart) << share;
    EXPECT_EQ(read_file(dir / "tmp.cmd"), kRewritten) << share;
    EXPECT_FALSE(testkit::owner_only(dir / "a.cmd")) << share;
    EXPECT_TRUE(testkit::owner_only(dir / "tmp.cmd")) << share;
  }
}

// The file index of what stands under `path`, looked at with attributes
// access and every sharing, which no holder's share mode refuses: false
// where it cannot be had.
bool index_of(const std::string& path, unsigned long long* out) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (got) *out = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return got;
}

// A file of `line` `count` times, written in blocks: the large ones would
// not fit the x86 test's memory as one string, nor as their rewrite.
bool write_repeated(const std::string& path, const std::string& line, std::size_t count) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string block;
  const std::size_t per_block = std::max<std::size_t>((1u << 20) / line.size(), 1);
  for (std::size_t i = 0; i < per_block; ++i) block += line;
  bool done = true;
  for (std::size_t left = count; left > 0 && done;) {
    const std::size_t lines = std::min(left, per_block);
    DWORD put = 0;
    done = WriteFile(file, block.data(), static_cast<DWORD>(lines * line.size()), &put, nullptr) &&
           put == lines * line.size();
    left -= lines;
  }
  return CloseHandle(file) && done;
}

// What a file should hold, a block at a time: fills `want` with the bytes
// from `at` on, at most `length` of them, and says how many it has (fewer
// where the file should end first). Asked in order, from 0.
using Expected = std::function<std::size_t(std::uint64_t at, char* want, std::size_t length)>;

// Reads the file through and compares it with what `expected` says: "" when
// equal, else where they part.
std::string compare_through(const std::string& path, const Expected& expected) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open, error " + std::to_string(GetLastError());
  static char got[1 << 20];
  static char want[sizeof got];
  std::uint64_t at = 0;
  std::string difference;
  for (;;) {
    DWORD length = 0;
    if (!ReadFile(file, got, sizeof got, &length, nullptr)) {
      difference = "read failed at " + std::to_string(at);
      break;
    }
    if (length == 0) {
      if (expected(at, want, 1) > 0) difference = "ends early, at " + std::to_string(at);
      break;
    }
    if (expected(at, want, length) < length) {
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
  }
  CloseHandle(file);
  return difference;
}

// "" when the file holds `line` `count` times and nothing else, else where
// it parts from that.
std::string compare_repeated(const std::string& path, const std::string& line, std::size_t count) {
  const std::uint64_t size = std::uint64_t{count} * line.size();
  return compare_through(path, [&](std::uint64_t at, char* want, std::size_t length) {
    const std::size_t filled = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - at));
    for (std::size_t done = 0; done < filled;) {
      const std::size_t into = static_cast<std::size_t>((at + done) % line.size());
      const std::size_t take = std::min(line.size() - into, filled - done);
      std::memcpy(want + done, line.data() + into, take);
      done += take;
    }
    return filled;
  });
}

// While a run reads the command file, no other program can open it for
// writing under any name, and a second run in the folder gets no tmp.cmd.
// A round shows that only where the first run still held the tmp.cmd it
// made when the second had ended: a fast first run may have moved it away
// before the second (a new process) got there, and then the second rightly
// succeeds. Such a round is run again on a larger file, a few times; a
// fault that made every round look so fails all the same.
TEST(WinShare, WhileARunReadsNobodyElseWritesAndASecondRunGives24) {
  const std::string line = "echo ZANDOR START and a few more words\r\n";
  // Lines below the piece size, each ending in CR LF, are rewritten alone.
  const std::string rewritten = testkit::rewrite_file(line);
  bool conclusive = false;
  for (std::size_t mib = 128; mib <= 512 && !conclusive && !HasFailure(); mib *= 2) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    TempDir dir;
    const std::size_t count = ((mib << 20) + line.size() - 1) / line.size();
    ASSERT_TRUE(write_repeated(dir / "big.cmd", line, count)) << GetLastError();
    ASSERT_TRUE(CreateHardLinkA((dir / "other.cmd").c_str(), (dir / "big.cmd").c_str(), nullptr));
    write_file(dir / "b.cmd", kStart);

    testkit::RunOptions options;
    options.cwd = dir.path();
    const int pid = testkit::start(kBinary, {"big.cmd"}, options);
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    const auto running = [&] { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; };
    // The first run's tmp.cmd, as it first shows: nobody else is in the folder.
    unsigned long long held = 0;
    bool seen = false;
    while (running() && !(seen = index_of(dir / "tmp.cmd", &held))) Sleep(1);

    std::vector<DWORD> errors;
    for (const std::string& name : {dir / "big.cmd", dir / "BIG.CMD", dir / ".\\big.cmd", dir / "other.cmd"}) {
      errors.push_back(open_error(name, GENERIC_WRITE, kShareAll));
    }
    errors.push_back(open_error(dir / "big.cmd", DELETE, kShareAll));
    const testkit::RunResult second = testkit::cmdmute_in(dir, {"b.cmd"});
    // The same tmp.cmd still there, and its run still going after that look:
    // it was held all through the second run.
    unsigned long long after = 0;
    const bool same = seen && index_of(dir / "tmp.cmd", &after) && after == held;
    conclusive = same && running();
    CloseHandle(process);
    const testkit::RunResult first = testkit::wait_for(pid);

    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(compare_repeated(dir / "big.cmd", rewritten, count), "");
    EXPECT_EQ(compare_repeated(dir / "other.cmd", line, count), "");  // the other name keeps the old file
    if (!conclusive) {
      std::printf("[ inconclusive ] %zu MiB: %s\n", mib,
                  !seen   ? "the first run's tmp.cmd was never seen"
                  : !same ? "the first run's tmp.cmd was gone when the second run ended"
                          : "the first run ended with the second");
      continue;
    }
    for (const DWORD error : errors) EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(second.status, 24);
    EXPECT_EQ(second.err, "Cannot open input file.\r\n");
    EXPECT_EQ(read_file(dir / "b.cmd"), kStart);
  }
  if (!HasFailure()) {
    EXPECT_TRUE(conclusive) << "in no round did the first run still hold its tmp.cmd when the second run had ended";
  }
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
    const testkit::RunResult result = testkit::cmdmute_in(dir, {name});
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
  std::size_t index = 0;
  std::uint64_t into = 0;  // bytes of stretches[index] given so far
  return compare_through(path, [&](std::uint64_t, char* want, std::size_t length) {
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
    return filled;
  });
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

  EXPECT_EQ(testkit::cmdmute_in(dir, {"big.cmd"}).status, 0);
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

  EXPECT_EQ(testkit::cmdmute_in(dir, {name259}).status, 0);
  EXPECT_EQ(read_file(dir / name259), kRewritten);
  EXPECT_EQ(testkit::cmdmute_in(dir, {name260}).status, -1);
  EXPECT_EQ(read_file("\\\\?\\" + base + "\\" + name260), kStart);
  EXPECT_FALSE(testkit::exists(dir / "tmp.cmd"));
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
  EXPECT_EQ(testkit::cmdmute_in(here, {file}).status, 0);
  EXPECT_EQ(read_file(file), kRewritten);
  EXPECT_EQ(names_in(here.path()), std::set<std::string>{});
  EXPECT_EQ(names_in(there.path()), std::set<std::string>{"far.cmd"});
}

// Across file systems the text is copied beside FILE and moved there (the
// move itself: cmdmute_binary_test.cpp); the copy takes FILE's attributes
// and its security.
TEST(WinKeeps, AttributesAndSecurityOnAnotherFileSystem) {
  const std::string other = testkit::other_file_system();
  if (other.empty()) GTEST_SKIP() << "no second file system to test with";
  TempDir there(other.c_str());
  const std::string secured = there / "far.cmd";
  write_file(secured, kStart);
  ASSERT_TRUE(set_security(secured, "D:P(A;;FA;;;" + testkit::own_user_text() + ")"));
  const std::string security = security_of(secured);
  const std::string hidden = there / "hidden.cmd";
  write_file(hidden, kStart);
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  TempDir here;
  EXPECT_EQ(testkit::cmdmute_in(here, {secured}).status, 0);
  EXPECT_EQ(testkit::cmdmute_in(here, {hidden}).status, 0);
  EXPECT_EQ(testkit::contents(there.path()),
            (std::vector<std::string>{"far.cmd=" + kRewritten, "hidden.cmd=" + kRewritten}));
  EXPECT_EQ(testkit::contents(here.path()), std::vector<std::string>{});
  EXPECT_EQ(security_of(secured), security);
  EXPECT_EQ(attributes(secured) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes(hidden) & FILE_ATTRIBUTE_HIDDEN, 0u);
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
    EXPECT_EQ(testkit::cmdmute_in(dir, {"a.cmd"}).status, 0) << kept;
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
  EXPECT_EQ(testkit::cmdmute_in(dir, {"a.cmd"}).status, 0);
  EXPECT_EQ(read_file(dir / "a.cmd"), kRewritten);
  EXPECT_EQ(security_of(dir / "a.cmd"), before);
}

}  // namespace
