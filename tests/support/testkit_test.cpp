// The test helpers run a program and hand back what it did.
#include <gtest/gtest.h>

#include "files.h"
#include "processes.h"

namespace {

using testkit::RunOptions;
using testkit::TempDir;

TEST(Testkit, RunGivesStatusOutputAndError) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"KIT_ECHO=seen"};
  const auto result = testkit::run(EXIT_WITH, {"7", "hello"}, options);
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "hello|seen");
  EXPECT_EQ(result.err, "err");
  // The relative working folder shows here: the file is looked for in the folder given as `cwd`.
  EXPECT_TRUE(testkit::exists(dir / "ran-here"));
}

TEST(Testkit, ArgumentsArriveAsGiven) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  // On Windows arguments travel as one command line, where a backslash before a quote escapes it:
  // quoted carelessly, the text ending in a backslash would swallow its closing quote.
  for (const std::string text : {"two words", "a \"quoted\" word", "ends in \\", "back\\\\\"slash", "\t"}) {
    EXPECT_EQ(testkit::run(EXIT_WITH, {"0", text}, options).out, text) << text;
  }
}

TEST(Testkit, StartAndWaitGiveTheStatus) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const int first = testkit::start(EXIT_WITH, {"5"}, options);
  const int second = testkit::start(EXIT_WITH, {"6"}, options);
  // Waited for in reverse order, so a wait that took whichever child ended first could return 5
  // here.
  EXPECT_EQ(testkit::wait_for(second).status, 6);
  EXPECT_EQ(testkit::wait_for(first).status, 5);
}

TEST(Testkit, FilesRoundTripAsBytes) {
  TempDir dir;
  // The length is given because the text has a NUL as its sixth byte, where a plain literal would
  // stop.
  const std::string bytes("a\r\nb\n\0\x1a", 7);
  testkit::write_file(dir / "f", bytes);
  EXPECT_EQ(testkit::read_file(dir / "f"), bytes);
  EXPECT_FALSE(testkit::exists(dir / "missing"));
}

}  // namespace
