// Files beyond what 32-bit offsets and times can describe: over 4 GiB
// (sparse, so that it costs no disk), and dated after 2038. On a 32-bit
// host without 64-bit offsets and times, opening or looking at such a file
// fails, and a run would end with -1 on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "held.h"
#include "host/host.h"
#include "replace.h"

namespace {

using cmdmute::host::FileState;
using cmdmute::host::Handle;
using cmdmute::host::native_file_system;
using cmdmute::host::OpenResult;
using testkit::TempDir;

constexpr unsigned long long kBeyond4GiB = (1ull << 32) + 4096;
const char kTail[] = "KELVA START\r\n";

// False where the file system cannot keep a file that large.
bool make_sparse(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool made = ftruncate(fd, static_cast<off_t>(kBeyond4GiB)) == 0 &&
                    pwrite(fd, kTail, sizeof kTail - 1, static_cast<off_t>(kBeyond4GiB)) ==
                        static_cast<ssize_t>(sizeof kTail - 1);
  close(fd);
  return made;
}

TEST(LargeFile, OffsetsAndTimesBeyond32Bits) {
  TempDir dir;
  const std::string big = dir / "big.cmd";
  if (!make_sparse(big)) GTEST_SKIP() << "no sparse file over 4 GiB on this file system";
  // 2040-01-01, past the end of 32-bit time.
  const timespec when[2] = {{2208988800, 0}, {2208988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), when, 0), 0) << std::strerror(errno);

  const auto& fs = native_file_system();
  Handle file = cmdmute::host::kNoHandle;
  FileState state;
  ASSERT_EQ(fs.open_read(big.c_str(), &file, &state), OpenResult::ok);
  EXPECT_EQ(state.size, kBeyond4GiB + sizeof kTail - 1);
  FileState again;
  ASSERT_TRUE(fs.look_at(file, &again));
  EXPECT_EQ(again.size, state.size);
  EXPECT_EQ(fs.is_device(file), false);

  // The file still counts as the one that was read, unchanged, so the
  // replace goes ahead.
  const std::string rewritten = "REM KELVA START\r\n";
  testkit::ChangeDir inside(dir.path());
  Handle written = cmdmute::host::kNoHandle;
  ASSERT_EQ(fs.create_rw("text", &written), OpenResult::ok);
  ASSERT_EQ(fs.write(written, rewritten.data(), rewritten.size()), static_cast<long>(rewritten.size()));
  EXPECT_EQ(cmdmute::replace(cmdmute::Held(written), cmdmute::Held(file), "text", big.c_str(), state),
            cmdmute::Reason::replaced)
      << std::strerror(errno);
  EXPECT_EQ(testkit::read_file(big), rewritten);
}

}  // namespace
