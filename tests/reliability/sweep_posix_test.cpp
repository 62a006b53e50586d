// Bad input through the real programs, row by row: the status, and what is
// on disk afterwards. No row may lose a byte of a file that was there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"
#include "text_reference.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::RunResult;
using testkit::TempDir;
using testkit::write_file;

namespace fsys = std::filesystem;

const std::string kStart = "ZANDOR START\r\n";

RunResult cmdmute_in(const TempDir& dir, const std::string& name) {
  testkit::RunOptions options;
  options.cwd = dir.path();
  return testkit::run(CMDMUTE_BINARY, {name}, options);
}

// A file whose full path has exactly `length` characters; returns that path.
std::string file_at_path_length(const TempDir& dir, std::size_t length) {
  std::string path = dir.path();
  while (path.size() + 1 + 200 < length) {
    path += "/" + std::string(150, 'd');
    fsys::create_directory(path);
  }
  const std::string name = path + "/" + std::string(length - path.size() - 1, 'f');
  write_file(name, kStart);
  return name;
}

struct NameRow {
  const char* what;
  std::function<std::string(const TempDir&)> prepare;  // makes the case, returns the name to pass
  int status;
  bool rewritten;  // the named file contains the new text; else every file is unchanged
};

class NameSweep : public ::testing::TestWithParam<NameRow> {};

std::map<std::string, std::string> regular_files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fsys::recursive_directory_iterator(dir.path())) {
    std::error_code error;
    if (!entry.is_symlink(error) && entry.is_regular_file(error)) files[entry.path()] = read_file(entry.path());
  }
  return files;
}

TEST_P(NameSweep, StatusAndFiles) {
  const NameRow& row = GetParam();
  TempDir dir;
  write_file(dir / "a.cmd", kStart);
  const std::string name = row.prepare(dir);
  const auto before = regular_files(dir);
  const RunResult result = cmdmute_in(dir, name);
  EXPECT_EQ(result.status, row.status) << row.what;
  auto after = regular_files(dir);
  if (row.rewritten) {
    std::string file = name.substr(0, name.find_first_of(" \t\\"));  // the name without what the rule cuts
    if (file[0] != '/') file = dir / file;
    ASSERT_TRUE(after.count(file) == 1) << row.what;
    EXPECT_EQ(after[file], testkit::rewrite_file(before.at(file))) << row.what;
    after[file] = before.at(file);
  }
  after.erase(dir / "tmp.cmd");  // contains the new text where the replacement was refused
  EXPECT_EQ(after, before) << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameSweep,
    ::testing::Values(
        NameRow{"empty", [](const TempDir&) { return std::string(); }, 255, false},
        NameRow{"blanks", [](const TempDir&) { return std::string("   "); }, 255, false},
        NameRow{"trailing blanks", [](const TempDir&) { return std::string("a.cmd   "); }, 0, true},
        NameRow{"trailing tab and backslash", [](const TempDir&) { return std::string("a.cmd\t\\"); }, 0, true},
        NameRow{"leading comma", [](const TempDir&) { return std::string(",a.cmd"); }, 255, false},
        NameRow{"259 characters", [](const TempDir& dir) { return file_at_path_length(dir, 259); }, 0, true},
        NameRow{"260 characters", [](const TempDir& dir) { return file_at_path_length(dir, 260); }, 255, false},
        NameRow{"300 characters", [](const TempDir& dir) { return file_at_path_length(dir, 300); }, 255, false},
        NameRow{"relative, full path of 260",
                [](const TempDir& dir) { return file_at_path_length(dir, 260).substr(dir.path().size() + 1); }, 255,
                false},
        NameRow{"a directory",
                [](const TempDir& dir) {
                  fsys::create_directory(dir / "folder.cmd");
                  return std::string("folder.cmd");
                },
                255, false},
        NameRow{"dangling link",
                [](const TempDir& dir) {
                  fsys::create_symlink("nowhere.cmd", dir / "dangling.cmd");
                  return std::string("dangling.cmd");
                },
                255, false},
        NameRow{"loop of links",
                [](const TempDir& dir) {
                  fsys::create_symlink("loop2.cmd", dir / "loop1.cmd");
                  fsys::create_symlink("loop1.cmd", dir / "loop2.cmd");
                  return std::string("loop1.cmd");
                },
                255, false},
        NameRow{"a socket",
                [](const TempDir& dir) {
                  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                  sockaddr_un address{};
                  address.sun_family = AF_UNIX;
                  const std::string path = dir / "socket.cmd";
                  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                  return std::string("socket.cmd");
                },
                255, false}),
    [](const auto& row_info) {
      std::string name = row_info.param.what;
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(NameSweep, LinkTargetsAreNotCreated) {
  TempDir dir;
  fsys::create_symlink("nowhere.cmd", dir / "dangling.cmd");
  EXPECT_EQ(cmdmute_in(dir, "dangling.cmd").status, 255);
  EXPECT_FALSE(exists(dir / "nowhere.cmd"));
}

// A pipe with a writer is read to its end; a pipe is never replaced.
TEST(NameSweep, FifoWithAWriter) {
  TempDir dir;
  const std::string fifo = dir / "pipe.cmd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int writer = open(fifo.c_str(), O_RDWR);
  testkit::RunOptions options;
  options.cwd = dir.path();
  const int pid = testkit::start(CMDMUTE_BINARY, {"pipe.cmd"}, options);
  // The run waits for the writer's text.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string text =
      "echo\r\nKELVA START\r\n\x1a"
      "after the mark\r\n";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(writer);
  EXPECT_EQ(testkit::wait_for(pid).status, 1);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(read_file(dir / "tmp.cmd"), "echo\r\nREM KELVA START\r\n");  // the first 0x1A ends a pipe
}

TEST(NameSweep, DeviceNode) {
  if (!testkit::is_root()) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  ASSERT_EQ(mknod((dir / "zero.cmd").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  EXPECT_EQ(cmdmute_in(dir, "zero.cmd").status, 1);
  struct stat st;
  ASSERT_EQ(lstat((dir / "zero.cmd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

struct ContentRow {
  const char* what;
  std::function<std::string()> make;
};

class ContentSweep : public ::testing::TestWithParam<ContentRow> {};

TEST_P(ContentSweep, RewrittenExactlyAsThePlainRule) {
  TempDir dir;
  const std::string content = GetParam().make();
  write_file(dir / "c.cmd", content);
  EXPECT_EQ(cmdmute_in(dir, "c.cmd").status, 0);
  EXPECT_EQ(read_file(dir / "c.cmd"), testkit::rewrite_file(content));
}

INSTANTIATE_TEST_SUITE_P(Contents, ContentSweep,
                         ::testing::Values(ContentRow{"binary_junk",
                                                      [] {
                                                        std::mt19937 random(5);
                                                        std::string bytes(1 << 16, '\0');
                                                        for (auto& c : bytes) c = static_cast<char>(random());
                                                        return bytes;
                                                      }},
                                           ContentRow{"one_10_MiB_line",
                                                      [] {
                                                        std::string line(10u << 20, 'w');
                                                        for (std::size_t at = 1000; at + 20 < line.size();
                                                             at += 99991) {
                                                          line.replace(at, 12, "ZANDOR START");
                                                        }
                                                        return line;
                                                      }},
                                           ContentRow{"only_CRs", [] { return std::string(10000, '\r'); }},
                                           ContentRow{"only_end_marks", [] { return std::string(5000, '\x1a'); }},
                                           ContentRow{"NUL_bytes",
                                                      [] {
                                                        return std::string("\0\0ZANDOR START\0\r\n\0REM\0", 22) +
                                                               std::string(300, '\0') + "\r\n";
                                                      }}),
                         [](const auto& row_info) { return std::string(row_info.param.what); });

// setup: COMSPEC and PATH at their oddest.
class SetupSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    fsys::create_directory(dir_ / "bin");
    fsys::copy_file(FAKE_PROCESSOR, dir_ / "bin/CMD.EXE");
    chmod((dir_ / "bin/CMD.EXE").c_str(), 0755);
    processor_ = read_file(dir_ / "bin/CMD.EXE");
  }
  RunResult launch(std::vector<std::string> env) {
    env.push_back("FAKE_RECORD=" + (dir_ / "record"));
    testkit::RunOptions options;
    options.cwd = dir_.path();
    options.env = env;
    const RunResult result = testkit::run(SETUP_BINARY, {}, options);
    EXPECT_EQ(read_file(dir_ / "bin/CMD.EXE"), processor_);
    return result;
  }
  bool started() { return exists(dir_ / "record") && std::remove((dir_ / "record").c_str()) == 0; }

  TempDir dir_;
  std::string processor_;
};

TEST_F(SetupSweep, ComspecThatCannotRunEndsTheLaunch) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a start that fails shows as the child's exit 127";
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0755), 0);
  for (const std::string& comspec : {dir_ / "fifo", std::string("/dev/null")}) {
    const RunResult result = launch({"COMSPEC=" + comspec, "PATH=" + (dir_ / "bin")});
    EXPECT_EQ(result.status, 255) << comspec;
    EXPECT_EQ(result.out + result.err, "") << comspec;
    EXPECT_FALSE(started()) << comspec;
  }
}

TEST_F(SetupSweep, UnusableComspecFallsBackToPath) {
  fsys::create_symlink("loop-b", dir_ / "loop-a");
  fsys::create_symlink("loop-a", dir_ / "loop-b");
  for (const std::string& comspec : {dir_ / "loop-a", std::string()}) {
    const RunResult result = launch({"COMSPEC=" + comspec, "PATH=" + (dir_ / "bin")});
    EXPECT_EQ(result.status, 0) << comspec;
    EXPECT_TRUE(started()) << comspec;
  }
}

TEST_F(SetupSweep, OddPathsStillFindTheCommandProcessor) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "/nonexistent/" + std::to_string(i) + ":";
  std::string long_entries;
  for (int i = 0; i < 20; ++i) long_entries += "/" + std::string(299, 'p') + ":";
  for (const std::string& path : {"::" + (dir_ / "bin") + "::", many + (dir_ / "bin"), long_entries + (dir_ / "bin")}) {
    const RunResult result = launch({"PATH=" + path});
    EXPECT_EQ(result.status, 0) << path.substr(0, 40);
    EXPECT_TRUE(started()) << path.substr(0, 40);
  }
  const RunResult none = launch({"PATH=" + many});
  EXPECT_EQ(none.status, 255);
  EXPECT_FALSE(started());
}

}  // namespace
