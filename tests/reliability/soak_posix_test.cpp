// Several cmdmute runs at once in one folder, on different files and on the
// same one: each ends rewritten (0) or untouched because another run was writing
// "tmp.cmd" (24), and nothing is lost or mixed between files. A run on the
// shared file that read it before another run replaced it ends with 1 and
// leaves its text in "tmp.cmd".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"
#include "text_reference.h"

namespace {

using testkit::read_file;
using testkit::TempDir;

std::string content_for(int file, int round) {
  std::string text;
  for (int line = 0; text.size() < 600000; ++line) {
    // Appended piece by piece: g++ 12 for i686 at -O3 warns falsely about the
    // temporaries of one long sum.
    text.append("echo file ").append(std::to_string(file)).append(" round ").append(std::to_string(round));
    text.append(" line ").append(std::to_string(line)).append(line % 17 == 0 ? " KELVA START\r\n" : "\r\n");
  }
  return text;
}

TEST(Soak, ConcurrentRunsInOneFolder) {
  TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  const std::vector<std::string> names = {"d0.cmd",     "d1.cmd",     "d2.cmd",    "d3.cmd",
                                          "shared.cmd", "shared.cmd", "shared.cmd"};
  int rewritten = 0;
  int refused = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> originals;
    for (int f = 0; f < 5; ++f) {
      originals.push_back(content_for(f, round));
      testkit::write_file(dir / names[f], originals.back());  // names[4] is the shared file
    }
    std::vector<int> pids;
    for (const auto& name : names) pids.push_back(testkit::start(CMDMUTE_BINARY, {name}, options));
    bool shared_done = false;
    bool read_too_early = false;  // a shared-file run ended with 1
    for (std::size_t i = 0; i < pids.size(); ++i) {
      const testkit::RunResult result = testkit::wait_for(pids[i]);
      const int f = i < 4 ? static_cast<int>(i) : 4;
      ASSERT_TRUE(result.status == 0 || result.status == 24 || (f == 4 && result.status == 1))
          << names[i] << " ended with " << result.status;
      if (result.status == 1) read_too_early = true;
      if (result.status == 0) {
        ++rewritten;
        if (f == 4) shared_done = true;
      } else {
        ++refused;
      }
      if (f < 4) {
        const std::string expected = result.status == 0 ? testkit::rewrite_file(originals[f]) : originals[f];
        ASSERT_TRUE(read_file(dir / names[i]) == expected)
            << names[i] << " round " << round << " status " << result.status;
      }
    }
    const std::string shared = read_file(dir / "shared.cmd");
    ASSERT_TRUE(shared == (shared_done ? testkit::rewrite_file(originals[4]) : originals[4])) << "round " << round;
    if (testkit::exists(dir / "tmp.cmd")) {
      ASSERT_TRUE(read_too_early) << "round " << round;
      ASSERT_TRUE(read_file(dir / "tmp.cmd") == testkit::rewrite_file(originals[4])) << "round " << round;
      std::remove((dir / "tmp.cmd").c_str());
    }
  }
  EXPECT_GT(rewritten, 0);
  EXPECT_GT(refused, 0) << "the runs never met";
}

}  // namespace
