// FILE's owner changes its permissions at a random moment of an ordinary,
// unslowed run on 8 MB: a chmod that takes the others' read away, or the
// removal of an ACL that let another user read. Whatever the moment and
// the status, the change is never undone: afterwards FILE has it, whether
// it holds the new text or the old. FILE lies in the current folder, or on
// another file system.
//
// CMDMUTE_PERMISSION_RUNS sets the runs of each kind and place (100; 30
// under the sanitizers or qemu).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "files.h"
#include "processes.h"

namespace {

using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

#ifndef PERMISSION_RUNS
#define PERMISSION_RUNS 100
#endif

int runs() {
  const char* set = std::getenv("CMDMUTE_PERMISSION_RUNS");
  if (set != nullptr && std::atoi(set) > 0) return std::atoi(set);
  return std::getenv("KIT_QEMU_USER") != nullptr ? 30 : PERMISSION_RUNS;
}

std::string text() {
  std::string text;
  for (int i = 0; text.size() < 8000000; ++i) {
    text.append("echo an ordinary line ").append(std::to_string(i)).append(i % 64 == 0 ? " TARN START\r\n" : "\r\n");
  }
  return text;
}

enum class Change { chmod, acl };

struct Kind {
  Change change;
  bool across;
  const char* name;
};

dev_t device_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool has_acl(const std::string& path) { return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0; }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PermissionChange : public ::testing::TestWithParam<Kind> {};

// Off until FILE's permissions are taken again at the last moment.
TEST_P(PermissionChange, IsNeverUndone) {
  const Kind kind = GetParam();
  TempDir here;
  std::optional<TempDir> far;
  if (kind.across) {
    far.emplace("/dev/shm");
    if (device_of(far->path()) == device_of(here.path())) GTEST_SKIP() << "/dev/shm is the temp folder's file system";
  }
  const std::string file = (far ? *far : here) / "a.cmd";
  const std::string bytes = text();
  // FILE as it is before each run: readable by others, or through an ACL.
  const auto prepare = [&] {
    write_file(file, bytes);
    chmod(file.c_str(), 0644);
    if (kind.change == Change::acl) {
      if (std::system(("setfacl -m u:4242:r " + file).c_str()) != 0) return false;
    }
    return true;
  };
  if (kind.change == Change::acl && std::system("setfacl --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setfacl (package acl) is missing";
  }
  if (!prepare() || (kind.change == Change::acl && !has_acl(file))) {
    GTEST_SKIP() << "the file system of " << file << " keeps no ACL";
  }
  RunOptions options;
  options.cwd = here.path();
  // One run to learn how long a run takes; the changes fall within that.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {file}, options).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(4711);
  std::uniform_int_distribution<long> moment(0, took.count());

  std::map<std::string, int> outcomes;
  int lost = 0;
  const int count = runs();
  for (int run = 0; run < count; ++run) {
    ASSERT_TRUE(prepare());
    const int pid = testkit::start(CMDMUTE_BINARY, {file}, options);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    if (kind.change == Change::chmod) {
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    } else {
      // What setfacl -b does: the named entry goes, the mode stays.
      ASSERT_TRUE(removexattr(file.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA);
    }
    const int status = testkit::wait_for(pid).status;
    const bool kept = kind.change == Change::chmod ? mode_of(file) == 0600 : !has_acl(file);
    ++outcomes["status " + std::to_string(status) + (kept ? "" : ", change lost")];
    if (!kept) {
      ++lost;
      ADD_FAILURE() << "run " << run << ", status " << status << ": the change is undone, FILE's mode "
                    << std::oct << mode_of(file) << std::dec << (has_acl(file) ? " with its ACL" : "");
    }
    unlink((here / "tmp.cmd").c_str());
  }
  std::string summary = std::to_string(count) + " runs, " + std::to_string(lost) + " lost;";
  for (const auto& [what, times] : outcomes) summary += " " + what + ": " + std::to_string(times) + ";";
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary.c_str());
  RecordProperty("outcomes", summary);
  EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, PermissionChange,
                         ::testing::Values(Kind{Change::chmod, false, "chmod"}, Kind{Change::acl, false, "acl"},
                                           Kind{Change::chmod, true, "chmod_across"},
                                           Kind{Change::acl, true, "acl_across"}),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return std::string(kind.param.name); });

}  // namespace
