// Four runs at once on one FILE, each from a current folder of its own
// (FILE's file system, or another), with or without another program that
// saves over FILE meanwhile by writing a new file and renaming it over the
// name. Whatever the order, nothing is left behind but what cmdmute(1)'s
// FILES names: beside FILE no hidden name at all (nobody was killed and no
// call failed), and in a run's current folder a tmp.cmd only after that
// run's status 1, with a rewritten text. FILE holds one of the texts whole,
// rewritten or not.
//
// CMDMUTE_CONCURRENT_ROUNDS sets the rounds of each kind and place (300;
// 100 under the sanitizers or qemu).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"
#include "text_reference.h"

namespace {

using testkit::contents;
using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

#ifndef CONCURRENT_ROUNDS
#define CONCURRENT_ROUNDS 300
#endif

int rounds() {
  const char* set = std::getenv("CMDMUTE_CONCURRENT_ROUNDS");
  if (set != nullptr && std::atoi(set) > 0) return std::atoi(set);
  return std::getenv("KIT_QEMU_USER") != nullptr ? 100 : CONCURRENT_ROUNDS;
}

std::string text_of(const std::string& line) {
  std::string text;
  for (int i = 0; text.size() < 64000; ++i) {
    text.append(line).append(std::to_string(i)).append(i % 16 == 0 ? " VORN START\r\n" : "\r\n");
  }
  return text;
}
const std::string kOld = text_of("echo the old line ");
const std::string kSaved = text_of("echo the saved line ");
const std::string kOldRewritten = testkit::rewrite_file(kOld);
const std::string kSavedRewritten = testkit::rewrite_file(kSaved);

dev_t device_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

struct Kind {
  bool saver;
  bool across;
  const char* name;
};

class ConcurrentRuns : public ::testing::TestWithParam<Kind> {};

// Off until concurrent runs leave no hidden name behind.
TEST_P(ConcurrentRuns, LeaveNothingBehind) {
  const Kind kind = GetParam();
  TempDir base;
  std::optional<TempDir> far;
  if (kind.across) {
    far.emplace("/dev/shm");
    if (device_of(far->path()) == device_of(base.path())) GTEST_SKIP() << "/dev/shm is the temp folder's file system";
  }
  const std::string folder = base / "files";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/a.cmd";
  constexpr int kRuns = 4;
  std::vector<std::string> currents;
  for (int i = 0; i < kRuns; ++i) {
    currents.push_back((far ? *far : base) / ("run" + std::to_string(i)));
    ASSERT_EQ(mkdir(currents.back().c_str(), 0755), 0);
  }

  std::map<std::string, int> outcomes;
  int left_behind = 0;
  const int count = rounds();
  for (int round = 0; round < count; ++round) {
    write_file(file, kOld);
    std::atomic<bool> stop{false};
    std::thread saver;
    if (kind.saver) {
      saver = std::thread([&] {
        const std::string fresh = folder + "/.saver-new";
        while (!stop) {
          write_file(fresh, kSaved);
          std::rename(fresh.c_str(), file.c_str());
        }
      });
    }
    int pids[kRuns];
    for (int i = 0; i < kRuns; ++i) {
      RunOptions options;
      options.cwd = currents[i];
      pids[i] = testkit::start(CMDMUTE_BINARY, {file}, options);
    }
    int statuses[kRuns];
    for (int i = 0; i < kRuns; ++i) statuses[i] = testkit::wait_for(pids[i]).status;
    stop = true;
    if (saver.joinable()) saver.join();

    std::vector<std::string> wrong;
    const std::string now = read_file(file);
    if (now != kOld && now != kOldRewritten && now != kSaved && now != kSavedRewritten) {
      wrong.push_back("FILE holds " + std::to_string(now.size()) + " bytes of no text whole");
    }
    for (const auto& entry : contents(folder)) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "a.cmd" && name != ".saver-new") wrong.push_back("FILE's folder holds " + name);
    }
    for (int i = 0; i < kRuns; ++i) {
      ++outcomes["status " + std::to_string(statuses[i])];
      for (const auto& entry : contents(currents[i])) {
        const std::string name = entry.substr(0, entry.find('='));
        const std::string bytes = entry.substr(entry.find('=') + 1);
        if (name != "tmp.cmd" || statuses[i] != 1 || (bytes != kOldRewritten && bytes != kSavedRewritten)) {
          wrong.push_back("run " + std::to_string(i) + " (status " + std::to_string(statuses[i]) + ") left " + name +
                          " of " + std::to_string(bytes.size()) + " bytes");
        }
        unlink((currents[i] + "/" + name).c_str());
      }
    }
    if (wrong.empty()) continue;
    ++left_behind;
    for (const auto& entry : contents(folder)) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "a.cmd") unlink((folder + "/" + name).c_str());
    }
    std::string told = "round " + std::to_string(round) + ":";
    for (const auto& line : wrong) told += "\n  " + line;
    ADD_FAILURE() << told;
  }
  std::string summary = std::to_string(count) + " rounds, " + std::to_string(left_behind) + " with something left;";
  for (const auto& [what, times] : outcomes) summary += " " + what + ": " + std::to_string(times) + ";";
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary.c_str());
  RecordProperty("outcomes", summary);
  EXPECT_EQ(left_behind, 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, ConcurrentRuns,
                         ::testing::Values(Kind{false, false, "alone"}, Kind{true, false, "with_a_saver"},
                                           Kind{false, true, "alone_across"}, Kind{true, true, "with_a_saver_across"}),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return std::string(kind.param.name); });

}  // namespace
