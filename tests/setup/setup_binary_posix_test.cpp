// The real setup, starting a stand-in command processor in folders of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signals_posix.h"
#include "files.h"
#include "processes.h"

namespace {

using testkit::exists;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;

namespace fsys = std::filesystem;

const std::string kSetup = SETUP_BINARY;
const std::string kFake = FAKE_PROCESSOR;

struct Start {
  std::string exe;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<int> ignored;  // signals it started with ignored
  std::vector<int> blocked;  // and blocked
};

class Kit {
 public:
  Kit() : record_(dir_ / "record") {}

  const TempDir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // Puts the stand-in command processor at `name` (below the kit's folder).
  std::string processor(const std::string& name) const {
    const std::string target = dir_ / name;
    fsys::create_directories(fsys::path(target).parent_path());
    fsys::copy_file(kFake, target, fsys::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target;
  }

  std::string mkdir(const std::string& name) const {
    const std::string target = dir_ / name;
    fsys::create_directories(target);
    chmod(target.c_str(), 0777);
    return target;
  }

  // Runs setup with exactly these environment strings, plus where to record.
  RunResult run(std::vector<std::string> env, const std::vector<std::string>& args = {},
                RunOptions options = {}) const {
    env.insert(env.begin(), "FAKE_RECORD=" + record_);
    options.env = env;
    options.cwd = dir_.path();
    return testkit::run(options.as_nobody ? testkit::runnable_copy(kSetup, dir_) : kSetup, args, options);
  }

  std::string record_entry() const { return "FAKE_RECORD=" + record_; }

  // The starts of the command processor, in order.
  std::vector<Start> starts() const {
    std::vector<Start> found;
    if (!exists(record_)) return found;
    std::istringstream lines(testkit::read_file(record_));
    std::string line;
    while (std::getline(lines, line)) {
      const std::string kind = line.substr(0, 4);
      const std::string value = line.substr(4);
      if (kind == "exe ") found.push_back({value, {}, {}, {}, {}});
      if (kind == "arg ") found.back().args.push_back(value);
      if (kind == "env ") found.back().env.push_back(value);
      if (kind == "ign ") found.back().ignored.push_back(std::stoi(value));
      if (kind == "blk ") found.back().blocked.push_back(std::stoi(value));
    }
    return found;
  }

 private:
  TempDir dir_;
  std::string record_;
};

const std::vector<std::string> kInstall = {"/c", "install"};

std::vector<std::string> args_of(const std::string& name) { return {name, "/c", "install"}; }

TEST(Comspec, UsedUnchangedAndTheResultCodePassesThrough) {
  for (const int code : {0, 3, 255}) {
    Kit kit;
    const std::string processor = kit.processor("bin/processor");
    const RunResult result = kit.run({"COMSPEC=" + processor, "FAKE_EXIT=" + std::to_string(code)}, {"ignored", "/x"});
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(result.out + result.err, "");
    const auto starts = kit.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].exe, processor);
    EXPECT_EQ(starts[0].args, args_of(processor));
  }
}

TEST(Comspec, EnvironmentArrivesStringForStringInOrder) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user rebuilds the environment it hands the program: of a name given twice only one string is "
                    "kept, and strings without '=' are dropped";
  Kit kit;
  const std::string processor = kit.processor("processor");
  const std::vector<std::string> env = {
      "ZZZ=last-looking first", "DUP=1", "COMSPEC=" + processor, "DUP=2", "NOEQUALS", "EMPTY=",
      "comspec=lower",          "=odd",  "PATH=/nonexistent"};
  ASSERT_EQ(kit.run(env).status, 0);
  std::vector<std::string> expected = env;
  expected.insert(expected.begin(), kit.record_entry());
  ASSERT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(kit.starts()[0].env, expected);
}

TEST(Comspec, RelativeNameIsHandedOnAsItStands) {
  Kit kit;
  const std::string processor = kit.processor("sub/proc");
  ASSERT_EQ(kit.run({"COMSPEC=sub/proc"}).status, 0);
  ASSERT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(kit.starts()[0].exe, processor);
  EXPECT_EQ(kit.starts()[0].args, args_of("sub/proc"));
}

// An unusable COMSPEC falls back to CMD.EXE along PATH.
TEST(Comspec, UnusableFallsBackToPath) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "one row gives COMSPEC twice, and qemu-user rebuilds the environment it hands the program: of a "
                    "name given twice only one string is kept";
  Kit probe;
  std::string long_name;  // over 259 characters, yet naming a real file
  while (long_name.size() < 270) long_name += "./";
  long_name += "proc";
  struct Case {
    const char* what;
    std::vector<std::string> env;
  };
  for (const Case& c :
       {Case{"a directory", {"COMSPEC=bin"}}, Case{"missing", {"COMSPEC=nothing-here"}}, Case{"empty", {"COMSPEC="}},
        Case{"too long", {"COMSPEC=" + long_name}}, Case{"lower case", {"comspec=proc"}},
        Case{"first of two missing", {"COMSPEC=nothing", "COMSPEC=proc"}}, Case{"loop of links", {"COMSPEC=loop"}},
        Case{"under a file", {"COMSPEC=proc/x"}}}) {
    Kit kit;
    kit.processor("proc");
    const std::string found = kit.processor("bin/CMD.EXE");
    ASSERT_EQ(symlink("loop", kit.path("loop").c_str()), 0);
    std::vector<std::string> env = c.env;
    env.push_back("PATH=" + kit.path("bin"));
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.out + result.err, "") << c.what;
    const auto starts = kit.starts();
    ASSERT_EQ(starts.size(), 1u) << c.what;
    EXPECT_EQ(starts[0].exe, found) << c.what;
    EXPECT_EQ(starts[0].args, args_of("cmd.exe")) << c.what;
  }
}

TEST(Comspec, FirstOfTwoWins) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP()
        << "qemu-user rebuilds the environment it hands the program: of a name given twice only one string is kept";
  Kit kit;
  const std::string first = kit.processor("first");
  kit.processor("second");
  ASSERT_EQ(kit.run({"COMSPEC=" + first, "COMSPEC=" + kit.path("second")}).status, 0);
  ASSERT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(kit.starts()[0].exe, first);
}

// A COMSPEC that names a file that cannot be run ends the launch; PATH is
// not tried.
TEST(Comspec, NotRunnableGivesMinusOneWithoutSearching) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a start that fails shows as the child's exit "
                    "127, not as an error of the start";
  Kit kit;
  kit.processor("bin/CMD.EXE");
  testkit::write_file(kit.path("data"), "not a program");
  chmod(kit.path("data").c_str(), 0644);
  testkit::write_file(kit.path("script"), "echo no interpreter line\n");
  chmod(kit.path("script").c_str(), 0755);
  ASSERT_EQ(mkfifo(kit.path("fifo").c_str(), 0755), 0);
  for (const char* name : {"data", "script", "fifo"}) {
    const RunResult result = kit.run({"COMSPEC=" + kit.path(name), "PATH=" + kit.path("bin")});
    EXPECT_EQ(result.status, 255) << name;
    EXPECT_EQ(result.out + result.err, "") << name;
  }
  EXPECT_TRUE(kit.starts().empty());
}

TEST(Path, CurrentDirectoryComesFirst) {
  Kit kit;
  const std::string here = kit.processor("CMD.EXE");
  kit.processor("bin/CMD.EXE");
  ASSERT_EQ(kit.run({"PATH=" + kit.path("bin")}).status, 0);
  ASSERT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(kit.starts()[0].exe, here);
  EXPECT_EQ(kit.starts()[0].args, args_of("cmd.exe"));
}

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

TEST(Path, NotFoundOrAbsentGivesMinusOneSilently) {
  Kit kit;
  kit.processor("proc");
  for (const auto& env : {std::vector<std::string>{}, std::vector<std::string>{"COMSPEC=missing"},
                          std::vector<std::string>{"PATH=" + kit.path("nowhere")},
                          std::vector<std::string>{"COMSPEC=missing", "PATH="}}) {
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out + result.err, "");
  }
  EXPECT_TRUE(kit.starts().empty());
}

TEST(Outcome, KilledProcessorGives99) {
  for (const int signal_number : {SIGKILL, SIGTERM, SIGSEGV}) {
    Kit kit;
    const std::string processor = kit.processor("proc");
    const RunResult result = kit.run({"COMSPEC=" + processor, "FAKE_SIGNAL=" + std::to_string(signal_number)});
    EXPECT_EQ(result.status, 99) << signal_number;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(kit.starts().size(), 1u);
  }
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

// The fatal stop's line, refused by a pipe whose reader is gone, changes
// nothing else: 99, and no SIGPIPE.
TEST(FatalStop, LineRefusedStill99) {
  Kit kit;
  std::string deep = "d";
  while (kit.path(deep).size() < 270) deep += "/dddddddddddddddddddd";
  kit.processor(deep + "/CMD.EXE");
  RunOptions options;
  options.stderr_closed_pipe = true;
  const RunResult result = kit.run({"PATH=" + kit.path(deep)}, {}, options);
  EXPECT_EQ(result.status, 99);
  EXPECT_EQ(result.signal, 0);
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
    pid = testkit::start(kSetup, {}, options);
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
