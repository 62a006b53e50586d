// An opening refused for too many open files is tried once more with the
// limit raised by 64.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "line_reader.h"
#include "line_writer.h"
#include "files.h"

namespace {

// Lowers the soft limit to 64 and takes up every free descriptor, so that the next opening is
// refused. TearDown undoes both, because the limit holds for the whole process and would reach
// later tests.
class OpenLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(dir_ / "a.cmd", "x\r\n");
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    // Only the soft limit drops; the hard one stays, which lets an unprivileged process raise the
    // soft one again.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) break;
      filler_.push_back(fd);
    }
  }
  void TearDown() override {
    for (const int fd : filler_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  static rlim_t soft_limit() {
    rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }

  testkit::TempDir dir_;
  rlimit saved_{};
  std::vector<int> filler_;
};

TEST_F(OpenLimit, ReaderAndWriterRaiseTheLimitOnce) {
  cmdmute::LineReader::Block reader_block;
  cmdmute::LineReader reader(reader_block);
  EXPECT_TRUE(reader.open((dir_ / "a.cmd").c_str()));
  EXPECT_EQ(soft_limit(), 64u + 64u);
  // With room left, the writer would open at once and the limit would stay at 128; only when full
  // must it go to 192.
  while (true) {  // use up the raised room as well
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    filler_.push_back(fd);
  }
  cmdmute::LineWriter::Block writer_block;
  cmdmute::LineWriter writer(writer_block);
  EXPECT_TRUE(writer.create((dir_ / "tmp.cmd").c_str()));
  EXPECT_EQ(soft_limit(), 64u + 128u);
}

}  // namespace
