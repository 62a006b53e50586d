// cmdmute killed at any moment: the command file contains the old text or the
// complete new one, never a part of either.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "files.h"
#include "processes.h"
#include "text_reference.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::TempDir;

TEST(Kill, CommandFileIsWholeOldOrWholeNew) {
  TempDir dir;
  std::string original;
  std::mt19937 random(31337);
  while (original.size() < (16u << 20)) {
    original += random() % 20 == 0 ? "call ZANDOR START /q\r\n" : "echo some ordinary line of text\r\n";
  }
  original += "\x1a";
  const std::string rewritten = testkit::rewrite_file(original);
  const std::string file = dir / "big.cmd";
  testkit::RunOptions options;
  options.cwd = dir.path();

  // How long a whole run takes here, to spread the kills over it.
  testkit::write_file(file, original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testkit::wait_for(testkit::start(CMDMUTE_BINARY, {"big.cmd"}, options)).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read_file(file) == rewritten);

  int cut_short = 0;
  for (int round = 0; round < 30; ++round) {
    testkit::write_file(file, original);
    std::remove((dir / "tmp.cmd").c_str());
    const int pid = testkit::start(CMDMUTE_BINARY, {"big.cmd"}, options);
    std::this_thread::sleep_for(whole * (random() % 1100) / 1000);
    kill(pid, SIGKILL);
    testkit::wait_for(pid);
    if (exists(file)) {
      const std::string now = read_file(file);
      ASSERT_TRUE(now == original || now == rewritten) << "round " << round << ": " << now.size() << " bytes";
      if (now == original) ++cut_short;
    } else {
      // Between removal and move the new text must be complete.
      ASSERT_TRUE(read_file(dir / "tmp.cmd") == rewritten) << "round " << round;
    }
  }
  EXPECT_GT(cut_short, 0) << "no kill landed before the end of a run";
}

}  // namespace
