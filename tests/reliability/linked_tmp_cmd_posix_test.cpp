// tmp.cmd hard-linked to another name while the run moves it beside FILE
// (the run held back at that link by strace): the new file has a name the
// run did not make, so it does not take FILE's place. The run ends 1 with
// the new text under tmp.cmd, FILE as it was, and nothing left beside FILE.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"

namespace {

using testkit::contents;
using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

const char kText[] = "echo one\r\nKELVA START\r\n";
const char kRewritten[] = "echo one\r\nREM KELVA START\r\n";

std::string strace_path() {
  FILE* found = popen("command -v strace 2>/dev/null", "r");
  if (found == nullptr) return {};
  char line[512] = {};
  const bool got = fgets(line, sizeof line, found) != nullptr;
  pclose(found);
  std::string path = got ? line : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(LinkedTmpCmd, StaysTmpCmdAfterTheRefusal) {
  if (std::getenv("KIT_QEMU_USER") != nullptr) GTEST_SKIP() << "strace cannot follow a run under qemu-user";
  const std::string strace = strace_path();
  if (strace.empty()) GTEST_SKIP() << "strace is missing";
  // FILE in the current folder but named in full (the folder held twice),
  // or in a folder of its own.
  for (const bool own_folder : {false, true}) {
    TempDir base;
    const std::string folder = own_folder ? base / "files" : base.path();
    if (own_folder) {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string file = folder + "/a.cmd";
    write_file(file, kText);
    RunOptions options;
    options.cwd = base.path();
    const int pid = testkit::start(strace, {"-f", "-o", "/dev/null", "-e", "inject=linkat:delay_enter=500000", "--",
                                            CMDMUTE_BINARY, file},
                                   options);
    const std::string temp = base / "tmp.cmd";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (size_of(temp) != static_cast<off_t>(sizeof kRewritten - 1) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool linked = link(temp.c_str(), (base / "planted").c_str()) == 0;
    const int status = testkit::wait_for(pid).status;
    if (!linked) GTEST_SKIP() << "tmp.cmd could not be linked while the run was held back (strace refused here?)";
    const std::string what = own_folder ? "FILE in a folder of its own" : "FILE in the current folder, named in full";
    EXPECT_EQ(status, 1) << what;
    EXPECT_EQ(read_file(file), kText) << what;
    EXPECT_EQ(testkit::exists(temp) ? read_file(temp) : "(no tmp.cmd)", kRewritten) << what;
    std::vector<std::string> beside = {std::string("a.cmd=") + kText};
    if (!own_folder) {
      beside.push_back(std::string("planted=") + kRewritten);
      beside.push_back(std::string("tmp.cmd=") + kRewritten);
    }
    EXPECT_EQ(contents(folder), beside) << what;
  }
}

}  // namespace
