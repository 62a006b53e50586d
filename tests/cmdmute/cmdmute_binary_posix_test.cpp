// The real program, run in folders of its own: what only POSIX hosts have
// (modes, users, links, devices, pipes, signals, resource limits). The cases
// both hosts share: cmdmute_binary_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmdmute_runs.h"
#include "files.h"
#include "processes.h"
#include "signals_posix.h"

namespace {

using testkit::cmdmute_in;
using testkit::exists;
using testkit::read_file;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::users;
using testkit::write_file;

const std::string kBinary = CMDMUTE_BINARY;

TEST(MissingFile, EmptyFileBecomesANewEmptyFile) {
  TempDir dir;
  write_file(dir / "empty.cmd", "");
  struct stat before;
  ASSERT_EQ(stat((dir / "empty.cmd").c_str(), &before), 0);
  EXPECT_EQ(cmdmute_in(dir, {"empty.cmd"}).status, 0);
  struct stat after;
  ASSERT_EQ(stat((dir / "empty.cmd").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_NE(after.st_ino, before.st_ino);
}

// A dangling link is never followed to create its target, and a file the
// run may not read is left as it is: -1, nothing made. (The names that
// every host refuses: cmdmute_binary_test.cpp.)
TEST(Unreadable, DanglingLinkOrNoReadPermissionCreatesNothing) {
  TempDir dir;
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  const RunResult result = cmdmute_in(dir, {"dangling"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(exists(dir / "tmp.cmd"));
  EXPECT_FALSE(exists(dir / "nowhere"));
  for (const bool nobody : users()) {
    write_file(dir / "secret.cmd", "ZANDOR START\r\n");
    chmod((dir / "secret.cmd").c_str(), 0000);
    RunOptions options;
    options.as_nobody = nobody;
    if (nobody) {
      EXPECT_EQ(cmdmute_in(dir, {"secret.cmd"}, options).status, 255);
      EXPECT_FALSE(exists(dir / "tmp.cmd"));
    }
    chmod((dir / "secret.cmd").c_str(), 0644);
    EXPECT_EQ(read_file(dir / "secret.cmd"), "ZANDOR START\r\n");
  }
}

TEST(TempFile, UnwritableFolderGives24) {
  TempDir dir;
  write_file(dir / "a.cmd", "ZANDOR START\r\n");
  chmod(dir.path().c_str(), 0555);
  RunOptions options;
  options.as_nobody = testkit::is_root();  // root may write anywhere
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}, options).status, 24);
  chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(read_file(dir / "a.cmd"), "ZANDOR START\r\n");
}

TEST(TempFile, PlantedLinkIsNeverFollowed) {
  TempDir dir;
  write_file(dir / "victim", "do not touch");
  ASSERT_EQ(symlink("victim", (dir / "tmp.cmd").c_str()), 0);
  write_file(dir / "a.cmd", "ZANDOR START\r\n");
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}).status, 24);
  EXPECT_EQ(read_file(dir / "victim"), "do not touch");
  EXPECT_EQ(read_file(dir / "a.cmd"), "ZANDOR START\r\n");

  ASSERT_EQ(unlink((dir / "tmp.cmd").c_str()), 0);
  ASSERT_EQ(link((dir / "victim").c_str(), (dir / "tmp.cmd").c_str()), 0);
  EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}).status, 24);
  EXPECT_EQ(read_file(dir / "victim"), "do not touch");
}

TEST(Replace, CommandFileInAFolderThatCannotBeChangedGives1) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
  write_file(dir / "locked/a.cmd", "ZANDOR START\r\n");
  chmod((dir / "locked/a.cmd").c_str(), 0666);
  chmod((dir / "locked").c_str(), 0555);
  RunOptions options;
  options.as_nobody = testkit::is_root();  // root may write anywhere
  EXPECT_EQ(cmdmute_in(dir, {"locked/a.cmd"}, options).status, 1);
  EXPECT_EQ(read_file(dir / "locked/a.cmd"), "ZANDOR START\r\n");
  EXPECT_EQ(read_file(dir / "tmp.cmd"), "REM ZANDOR START\r\n");
}

TEST(Replace, DeviceNodeStaysInPlace) {
  if (!testkit::is_root()) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  // The pipe's text, up to its first 0x1A, is there before the run.
  const int writer = open((dir / "fifo").c_str(), O_RDWR);
  ASSERT_EQ(write(writer, "KELVA START\r\n\x1a", 14), 14);
  for (const char* name : {"null", "fifo"}) {
    EXPECT_EQ(cmdmute_in(dir, {name}).status, 1) << name;
    struct stat st;
    ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) << name;
    unlink((dir / "tmp.cmd").c_str());
  }
  close(writer);
}

// A file that another program has open for writing may be written at any
// moment, and keeps its place, where the run may lease it (as its owner or
// root); where not (another user's file), it is replaced as before.
TEST(Replace, AFileHeldOpenForWritingKeepsItsPlace) {
  struct Case {
    bool run_as_nobody;
    bool file_of_nobody;
    int status;
  };
  std::vector<Case> cases = {{false, false, 1}};
  if (testkit::is_root()) cases.insert(cases.end(), {{true, true, 1}, {true, false, 0}});
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "a.cmd", "ZANDOR START\r\n");
    chmod((dir / "a.cmd").c_str(), 0666);
    if (c.file_of_nobody) {
      ASSERT_EQ(chown((dir / "a.cmd").c_str(), 65534, 65534), 0);
    }
    const int writer = open((dir / "a.cmd").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    RunOptions options;
    options.as_nobody = c.run_as_nobody;
    EXPECT_EQ(cmdmute_in(dir, {"a.cmd"}, options).status, c.status) << c.run_as_nobody << c.file_of_nobody;
    ASSERT_EQ(write(writer, "echo later\r\n", 12), 12);
    close(writer);
    if (c.status == 1) {
      EXPECT_EQ(read_file(dir / "a.cmd"), "ZANDOR START\r\necho later\r\n");
      EXPECT_EQ(read_file(dir / "tmp.cmd"), "REM ZANDOR START\r\n");
    }
  }
}

// A link to a device or a pipe: read as the device or pipe, never replaced;
// the link and what it leads to stay as they are.
TEST(Replace, ALinkToADeviceOrPipeIsLeftAlone) {
  for (const bool nobody : users()) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    chmod((dir / "fifo").c_str(), 0666);
    const int writer = open((dir / "fifo").c_str(), O_RDWR);
    ASSERT_EQ(write(writer, "KELVA START\r\n\x1a", 14), 14);
    ASSERT_EQ(symlink("/dev/null", (dir / "null.cmd").c_str()), 0);
    ASSERT_EQ(symlink("fifo", (dir / "pipe.cmd").c_str()), 0);
    struct Case {
      const char* name;
      const char* target;
      std::string text;
    };
    for (const Case& c : {Case{"null.cmd", "/dev/null", ""}, Case{"pipe.cmd", "fifo", "REM KELVA START\r\n"}}) {
      RunOptions options;
      options.as_nobody = nobody;
      EXPECT_EQ(cmdmute_in(dir, {c.name}, options).status, 1) << c.name << " nobody " << nobody;
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(dir / c.name, error).string(), c.target) << c.name;
      EXPECT_EQ(read_file(dir / "tmp.cmd"), c.text) << c.name;
      unlink((dir / "tmp.cmd").c_str());
    }
    struct stat st;
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    close(writer);
  }
}

// A named pipe is read as cat reads it, whether its writer opened it first
// (and waits for a reader) or comes well after the run started.
TEST(Replace, NamedPipeIsReadWhicheverOpensFirst) {
  const std::string text = "echo\r\nKELVA START\r\n";
  for (const bool writer_first : {true, false}) {
    TempDir dir;
    const std::string fifo = dir / "pipe.cmd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    auto write_text = [&](int fd) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    };
    RunOptions options;
    options.cwd = dir.path();
    int pid = -1;
    std::thread writer;
    if (writer_first) {
      // Opening for writing alone waits for a reader.
      writer = std::thread([&] { write_text(open(fifo.c_str(), O_WRONLY)); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pid = testkit::start(kBinary, {"pipe.cmd"}, options);
    } else {
      pid = testkit::start(kBinary, {"pipe.cmd"}, options);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      siginfo_t info{};
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
      EXPECT_EQ(info.si_pid, 0) << "the run ended before the pipe had a writer";
      // Without a reader there, the writer gives up rather than wait for good.
      writer = std::thread([&] {
        int fd = -1;
        for (int i = 0; i < 300 && fd < 0; ++i) {
          fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(fd, 0) << "no reader";
        write_text(fd);
      });
    }
    writer.join();
    EXPECT_EQ(testkit::wait_for(pid).status, 1) << "writer first " << writer_first;
    EXPECT_EQ(read_file(dir / "tmp.cmd"), "echo\r\nREM KELVA START\r\n") << "writer first " << writer_first;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// The write past a file size limit fails with EFBIG, not SIGXFSZ, whether
// the caller left SIGXFSZ at its default or ignored it; the incomplete
// tmp.cmd goes.
TEST(Faults, FileSizeLimitLeavesTheCommandFileAsItWas) {
  std::string lines;
  while (lines.size() < (1 << 20)) lines += "echo ZANDOR START and more text\r\n";
  const std::string no_line_end(100000, 'x');
  struct Case {
    const char* what;
    const std::string& text;
    long limit;
    bool ignored;
  };
  for (const Case& c : {Case{"1 MiB of lines, 64 KiB", lines, 64 * 1024, false},
                        Case{"100,000 bytes without a line end, 4 KiB", no_line_end, 4096, false},
                        Case{"the same, SIGXFSZ ignored by the caller", no_line_end, 4096, true}}) {
    TempDir dir;
    write_file(dir / "big.cmd", c.text);
    RunOptions options;
    options.file_size_limit = c.limit;
    if (c.ignored) options.ignored_signals = {SIGXFSZ};
    const RunResult result = cmdmute_in(dir, {"big.cmd"}, options);
    EXPECT_EQ(result.status, 255) << c.what;
    EXPECT_EQ(result.signal, 0) << c.what;
    EXPECT_EQ(result.out + result.err, "") << c.what;
    EXPECT_EQ(read_file(dir / "big.cmd"), c.text) << c.what;
    EXPECT_FALSE(exists(dir / "tmp.cmd")) << c.what;
  }
}

// A run blocked reading a pipe, with "tmp.cmd" held; the caller stops it
// with wait_for() after it sends what it will.
struct BlockedRun {
  TempDir dir;
  int keeper = -1;
  int pid = -1;

  BlockedRun() {
    const std::string fifo = dir / "wait.cmd";
    if (mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
    // The run waits for the rest of the line from here.
    keeper = open(fifo.c_str(), O_RDWR);
    if (write(keeper, "echo", 4) != 4) throw std::runtime_error("write to the pipe failed");
    write_file(dir / "err", "");
    RunOptions options;
    options.cwd = dir.path();
    options.stderr_path = dir / "err";
    pid = testkit::start(kBinary, {"wait.cmd"}, options);
    // Wait until the run holds "tmp.cmd", so that it is blocked reading.
    for (int i = 0; i < 500 && !exists(dir / "tmp.cmd"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~BlockedRun() { close(keeper); }
};

// What the run sets for itself: the four fault signals caught for the
// exception line, SIGPIPE and SIGXFSZ ignored.
TEST(Faults, SignalSettingsOfARun) {
  const char* qemu = std::getenv("KIT_QEMU_USER");
  if (qemu && std::string(qemu).rfind("qemu-mips", 0) == 0)
    GTEST_SKIP() << "qemu-user shows the host's signal numbers in /proc/PID/status, and MIPS numbers its signals "
                    "otherwise";
  BlockedRun run;
  testkit::SignalSettings seen;
  if (!testkit::settings_then_kill(run.pid, testkit::wait_for, &seen)) GTEST_SKIP() << "no /proc/PID/status here";
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    EXPECT_NE(seen.caught & testkit::bit_of(signal_number), 0u) << signal_number;
  }
  EXPECT_EQ(seen.ignored, testkit::bit_of(SIGPIPE) | testkit::bit_of(SIGXFSZ)) << std::hex << seen.ignored;
}

// A fault signal that another process sends is an end request, like an
// interrupt: the run ends by it and writes nothing. (The line for a fault
// the CPU raises: tests/fault_report.)
TEST(Faults, SignalsSentEndTheRunSilently) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user writes a line of its own on standard error when the program ends by a signal";
  for (const testkit::Sender sender : {testkit::Sender::kill, testkit::Sender::sigqueue, testkit::Sender::tgkill}) {
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGINT, SIGTERM}) {
      BlockedRun run;
      ASSERT_EQ(testkit::send_signal(run.pid, signal_number, sender), 0);
      const RunResult result = testkit::wait_for(run.pid);
      EXPECT_EQ(result.signal, signal_number) << testkit::name_of(sender);
      EXPECT_EQ(read_file(run.dir / "err"), "") << testkit::name_of(sender) << " " << signal_number;
    }
  }
}

}  // namespace
