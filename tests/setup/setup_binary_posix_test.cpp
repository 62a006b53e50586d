// The real setup, starting a stand-in command processor in folders of its
// own: what only POSIX hosts have (modes, users, links, signals). The cases
// both hosts share: setup_binary_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"
#include "setup_kit.h"
#include "signals_posix.h"

namespace {

using testkit::args_of;
using testkit::Kit;
using testkit::RunOptions;
using testkit::RunResult;

TEST(Path, AnyCaseCountsDirectoriesAndBadEntriesDoNot) {
  Kit kit;
  kit.mkdir("CMD.EXE");       // a directory of that name in the current one
  kit.mkdir("bin1/cmd.exe");  // and in the first entry
  kit.mkdir("bin0");
  EXPECT_EQ(symlink("nowhere", kit.path("bin0/cmd.exe").c_str()), 0);  // a dangling link
  kit.mkdir("locked");
  kit.processor("locked/CMD.EXE");
  chmod(kit.path("locked").c_str(), 0000);
  const std::string found = kit.processor("bin2/Cmd.Exe");
  const std::string path = "PATH=/nonexistent::" + kit.path("bin0") + ":" + kit.path("bin1") + ":" +
                           std::string(300, 'p') + ":" + (testkit::is_root() ? "" : kit.path("locked") + ":") +
                           kit.path("bin2") + ":";
  const RunResult result = kit.run({path});
  chmod(kit.path("locked").c_str(), 0755);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(kit.starts()[0].exe, found);
  EXPECT_EQ(kit.starts()[0].args, args_of("cmd.exe"));
}

// A failure of the query other than "not there" stops at once with one line.
TEST(FatalStop, ComspecUnderADirectoryThatMayNotBeSearched) {
  Kit kit;
  kit.processor("bin/CMD.EXE");
  const std::string hidden = kit.processor("private/proc");
  chmod(kit.path("private").c_str(), testkit::is_root() ? 0700 : 0000);
  RunOptions options;
  options.as_nobody = testkit::is_root();
  const RunResult result = kit.run({"COMSPEC=" + hidden, "PATH=" + kit.path("bin")}, {}, options);
  chmod(kit.path("private").c_str(), 0755);
  EXPECT_EQ(result.status, 99);
  EXPECT_EQ(result.out, "");
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_EQ(result.err.rfind("setup: ", 0), 0u) << result.err;
  EXPECT_TRUE(kit.starts().empty());
}

// Along PATH too, a found name that does not fit the result area stops with
// one line. (Windows passes such an entry over: setup_win_test.cpp.)
TEST(FatalStop, FoundNameThatDoesNotFitTheResultArea) {
  Kit kit;
  std::string deep = "d";
  while (kit.path(deep).size() < 270) deep += "/dddddddddddddddddddd";
  kit.processor(deep + "/CMD.EXE");
  const RunResult result = kit.run({"PATH=" + kit.path(deep)});
  EXPECT_EQ(result.status, 99);
  EXPECT_EQ(result.err.rfind("setup: ", 0), 0u) << result.err;
  EXPECT_TRUE(kit.starts().empty());
}

// Whatever the caller left in SIGCHLD, SIGPIPE and the signal mask, setup
// sees its processor's end, and the processor starts with the caller's mask,
// SIGCHLD at its default and SIGPIPE as the caller had it; other ignored
// signals stay ignored.
TEST(Signals, CallersSettingsReachTheProcessorAndTheResultComesBack) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user does not hand every ignored signal on to the program it starts: a SIGUSR1 that the "
                    "caller ignores arrives at its default";
  struct Case {
    const char* what;
    std::vector<int> ignored;  // by the caller
    std::vector<int> blocked;
    std::vector<int> child_ignored;
  };
  for (const Case& c :
       {Case{"defaults", {}, {}, {}}, Case{"SIGCHLD ignored", {SIGCHLD}, {}, {}},
        Case{"SIGPIPE ignored", {SIGPIPE}, {}, {SIGPIPE}},
        Case{"all three", {SIGCHLD, SIGPIPE, SIGUSR1}, {SIGUSR2, SIGTERM, SIGCHLD}, {SIGPIPE, SIGUSR1}}}) {
    Kit kit;
    const std::string processor = kit.processor("proc");
    RunOptions options;
    options.ignored_signals = c.ignored;
    options.blocked_signals = c.blocked;
    const RunResult result = kit.run({"COMSPEC=" + processor, "FAKE_EXIT=3"}, {}, options);
    EXPECT_EQ(result.status, 3) << c.what;
    EXPECT_EQ(result.out + result.err, "") << c.what;
    const auto starts = kit.starts();
    ASSERT_EQ(starts.size(), 1u) << c.what;
    std::vector<int> blocked = c.blocked;
    std::sort(blocked.begin(), blocked.end());
    std::vector<int> child_ignored = c.child_ignored;
    std::sort(child_ignored.begin(), child_ignored.end());
    EXPECT_EQ(starts[0].ignored, child_ignored) << c.what;
    EXPECT_EQ(starts[0].blocked, blocked) << c.what;
  }
}

// setup while it waits: a running process that another one can look at.
struct WaitingSetup {
  Kit kit;
  int pid = -1;

  WaitingSetup() {
    const std::string processor = kit.processor("proc");
    testkit::write_file(kit.path("err"), "");
    RunOptions options;
    options.cwd = kit.dir().path();
    options.stderr_path = kit.path("err");
    options.env = {kit.record_entry(), "COMSPEC=" + processor, "FAKE_SLEEP_MS=5000"};
    pid = testkit::start(SETUP_BINARY, {}, options);
    for (int i = 0; i < 500 && kit.starts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string err() const { return testkit::read_file(kit.path("err")); }
};

TEST(Signals, SettingsOfSetupWhileItWaits) {
  WaitingSetup setup;
  testkit::SignalSettings seen;
  if (!testkit::settings_then_kill(setup.pid, testkit::wait_for, &seen)) GTEST_SKIP() << "no /proc/PID/status here";
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    EXPECT_NE(seen.caught & testkit::bit_of(signal_number), 0u) << signal_number;
  }
  EXPECT_EQ(seen.ignored, testkit::bit_of(SIGPIPE)) << std::hex << seen.ignored;
}

// A fault signal that another process sends is an end request: setup ends
// by it and writes nothing. (The line for a fault the CPU raises:
// tests/fault_report.)
TEST(Signals, FaultSignalsSentEndSetupSilently) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user writes a line of its own on standard error when the program ends by a signal";
  for (const testkit::Sender sender : {testkit::Sender::kill, testkit::Sender::sigqueue, testkit::Sender::tgkill}) {
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
      WaitingSetup setup;
      ASSERT_FALSE(setup.kit.starts().empty());
      ASSERT_EQ(testkit::send_signal(setup.pid, signal_number, sender), 0);
      const RunResult result = testkit::wait_for(setup.pid);
      EXPECT_EQ(result.signal, signal_number) << testkit::name_of(sender);
      EXPECT_EQ(setup.err(), "") << testkit::name_of(sender) << " " << signal_number;
    }
  }
}

}  // namespace
