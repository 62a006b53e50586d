// Runs on one command file at once, from folders of their own, with and
// without another program saving over it meanwhile: beside the command file
// nothing stays, and each run's own folder holds "tmp.cmd" only where that
// run refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const std::string kText = "echo one\r\nKELVA START\r\n" + std::string(200, 'x') + "\r\n";
const std::string kRewritten = "echo one\r\nREM KELVA START\r\n" + std::string(200, 'x') + "\r\n";
const std::string kSaved = "echo saved\r\nKELVA START\r\n";
const std::string kSavedRewritten = "echo saved\r\nREM KELVA START\r\n";
constexpr int kRuns = 4;
constexpr int kRounds = 100;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Saves over the file as an editor does: a whole new file renamed over it.
pid_t start_saver(const std::string& file) {
  const pid_t saver = fork();
  if (saver == 0) {
    const std::string next = file + ".save";
    for (int i = 0; i < 3; ++i) {
      write_file(next, kSaved);
      std::rename(next.c_str(), file.c_str());
    }
    _exit(0);
  }
  return saver;
}

TEST(ConcurrentRuns, NothingStaysButWhatTheStatusesSay) {
  for (const bool saving : {false, true}) {
    TempDir dir;
    const std::string shared = dir / "shared";
    std::filesystem::create_directory(shared);
    const std::string file = shared + "/a.cmd";
    std::vector<std::string> homes;
    for (int r = 0; r < kRuns; ++r) {
      homes.push_back(dir / ("run" + std::to_string(r)));
      std::filesystem::create_directory(homes.back());
    }
    for (int round = 0; round < kRounds; ++round) {
      write_file(file, kText);
      for (const std::string& home : homes) std::filesystem::remove(home + "/tmp.cmd");
      const pid_t saver = saving ? start_saver(file) : -1;
      std::vector<int> pids;
      for (const std::string& home : homes) {
        testkit::RunOptions options;
        options.cwd = home;
        pids.push_back(testkit::start(CMDMUTE_BINARY, {file}, options));
      }
      std::vector<int> statuses;
      for (const int pid : pids) statuses.push_back(testkit::wait_for(pid).status);
      if (saver > 0) waitpid(saver, nullptr, 0);
      std::string where = std::string(saving ? "saving, " : "") + "round " + std::to_string(round) + ", statuses";
      for (const int status : statuses) {
        where += ' ';  // not " " + ...: GCC 12 at -O2 warns on it (-Wrestrict), wrongly
        where += std::to_string(status);
      }
      const std::vector<std::string> beside = names_in(shared);
      ASSERT_EQ(beside, std::vector<std::string>{"a.cmd"}) << where;
      for (std::size_t r = 0; r < homes.size(); ++r) {
        const std::vector<std::string> left = names_in(homes[r]);
        // 24: another run held "tmp.cmd"? Each has its own folder: never.
        ASSERT_NE(statuses[r], 24) << where;
        if (statuses[r] == 1) {
          ASSERT_EQ(left, std::vector<std::string>{"tmp.cmd"}) << where;
        } else {
          ASSERT_EQ(left, std::vector<std::string>{}) << where;
        }
      }
      const std::string text = read_file(file);
      // Whole texts only, each as one program left it.
      ASSERT_TRUE(text == kText || text == kRewritten || text == kSaved || text == kSavedRewritten) << where;
    }
  }
}

}  // namespace
