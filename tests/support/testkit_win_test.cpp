// Windows only: the whole 32-bit exit code comes back, which the low 8 bits
// of a POSIX status cannot show.
#include <gtest/gtest.h>

#include "files.h"
#include "processes.h"

namespace {

TEST(TestkitWindows, StatusIsTheWhole32BitExitCode) {
  testkit::TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(testkit::run(EXIT_WITH, {"300"}, options).status, 300);
  EXPECT_EQ(testkit::run(EXIT_WITH, {"0xFFFFFFFF"}, options).status, -1);
  EXPECT_EQ(testkit::run(EXIT_WITH, {"0xC0000005"}, options).status, static_cast<int>(0xC0000005u));
  EXPECT_EQ(testkit::wait_for(testkit::start(EXIT_WITH, {"256"}, options)).status, 256);
}

TEST(TestkitWindows, PosixOnlyOptionsAreRefused) {
  testkit::RunOptions options;
  options.as_nobody = true;
  EXPECT_THROW(testkit::run(EXIT_WITH, {"0"}, options), std::logic_error);
}

}  // namespace
