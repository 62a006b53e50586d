// The run in this process, with a file system that fails where it is told.
#include "rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "block_size.h"
#include "fault_file_system.h"
#include "run_in_process.h"
#include "files.h"
#include "memory_file_system.h"
#include "shown_bytes.h"
#include "text_reference.h"

namespace {

using testkit::exists;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::run_in_process;
using testkit::TempDir;
using testkit::write_file;

TEST(RewriteFaults, NoFailureEverReplacesTheCommandFile) {
  struct Case {
    const char* what;
    FaultPlan plan;
  };
  const std::string text = std::string(4 * cmdmute::kBlockSize, 'z') + "\r\nZANDOR START\r\n";
  for (const Case& c :
       {Case{"first read", {.fail_read_call = 0}}, Case{"later read", {.fail_read_call = 3}},
        Case{"first write", {.fail_write_call = 0}}, Case{"short write", {.fail_write_call = 2, .short_write = true}},
        Case{"end of writing", {.fail_first = "end_writing"}}}) {
    TempDir dir;
    testkit::ChangeDir inside(dir.path());
    testkit::write_file("a.cmd", text);
    int status = 0;
    {
      testkit::FaultFileSystem faulty(c.plan);
      status = run_in_process("a.cmd");
    }
    EXPECT_EQ(status, -1) << c.what;
    EXPECT_EQ(read_file("a.cmd"), text) << c.what;
    EXPECT_FALSE(exists("tmp.cmd")) << c.what;
  }
}

TEST(RewriteFaults, RunsThroughWithoutFaults) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  testkit::write_file("a.cmd", "kelva start\r\n");
  {
    testkit::FaultFileSystem counting({});
    EXPECT_EQ(run_in_process("a.cmd"), 0);
  }
  EXPECT_EQ(read_file("a.cmd"), "REM kelva start\r\n");
}

TEST(Durable, TheFolderIsFlushedAfterTheReplace) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  std::filesystem::create_directory("sub");
  write_file("sub/a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem counting({});
    // The two blanks after the name are not part of it: sub/a.cmd is still the file rewritten.
    EXPECT_EQ(run_in_process("sub/a.cmd  "), 0);
    // The new file once, after its permissions; the folder once, after the
    // file has its name, and last.
    const auto& calls = testkit::FaultFileSystem::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush_folder"), 1);
    const int flushed = testkit::FaultFileSystem::first("flush");
    // Permissions, flush, exchange, folder flush: the text must be on disk before the name leads
    // to it, or a crash could leave a.cmd incomplete.
    EXPECT_GT(flushed, testkit::FaultFileSystem::first("write_security"));
    EXPECT_GT(testkit::FaultFileSystem::first("exchange"), flushed);
    EXPECT_GT(testkit::FaultFileSystem::first("flush_folder"), testkit::FaultFileSystem::first("exchange"));
    EXPECT_EQ(testkit::FaultFileSystem::first("open_folder sub"), testkit::FaultFileSystem::first("open_folder") + 1);
  }
  EXPECT_EQ(read_file("sub/a.cmd"), "REM zandor start\r\n");
}

TEST(Durable, AFailedFolderFlushIsAFailure) {
  TempDir dir;
  testkit::ChangeDir inside(dir.path());
  write_file("a.cmd", "zandor start\r\n");
  {
    testkit::FaultFileSystem faulty({.fail_flush_folder = true});
    // Here -1 does not mean an untouched file, as it does in the cases above: the new text is
    // already in place.
    EXPECT_EQ(run_in_process("a.cmd"), -1);
  }
  // The rename was made; only its reaching the disk is in doubt.
  EXPECT_EQ(read_file("a.cmd"), "REM zandor start\r\n");
  EXPECT_FALSE(exists("tmp.cmd"));
}

// The run on `file`, read in whole blocks (seed 0) or in reads of any
// size: the plain rule's bytes, in whole blocks and then the rest.
void expect_plain_rewrite(const std::string& file, const std::string& what) {
  for (const unsigned seed : {0u, 9u}) {
    testkit::MemoryFiles memory;
    memory.read_seed = seed;
    memory.files["a.cmd"] = file;
    ASSERT_EQ(run_in_process("a.cmd", memory), 0) << what;
    const std::string& out = memory.files["a.cmd"];
    ASSERT_EQ(out, testkit::rewrite_file(file)) << what << ", read seed " << seed;
    EXPECT_EQ(memory.write_sizes, testkit::write_calls(out.size(), cmdmute::kBlockSize)) << what;
  }
}

// Around the first two block borders: a CR, a CR LF, an LF alone, a 0x1A,
// a blank-S-T or a start command standing across or right at the border,
// with and without more text after it.
TEST(BlockBorders, RewrittenAsThePlainRule) {
  const std::string ends[] = {"\r\n", "\r", "\n", "\x1a", "\r\n\x1a", "\r\x1a", "\x1a\x1a", " st", " ZANDOR START", std::string("\0\r\n", 3)};
  const std::string tails[] = {"", "B", "\r\n", "\nkelva start\n", "t KELVA START\r\n"};
  for (const std::size_t border : {cmdmute::kBlockSize, 2 * cmdmute::kBlockSize}) {
    for (std::size_t before = border - 14; before <= border + 1; before += before + 4 < border ? 5 : 1) {
      for (const std::string& end : ends) {
        for (const std::string& tail : tails) {
          std::string file;
          // Lines of 40 bytes, a start line among them now and then.
          for (int i = 0; file.size() + 42 <= before; ++i) file += (i % 7 == 0 ? std::string(28, 'a') + " kelva start" : std::string(40, 'a')) + "\r\n";
          file += std::string(before - file.size(), 'x') + end + tail;
          expect_plain_rewrite(file, "border " + std::to_string(before) + " end " + testkit::shown(end) + " tail " + testkit::shown(tail));
        }
      }
    }
  }
}

// Lines of 253 to 257 bytes, cut at 255, each with a start command that
// stands wholly before the cut, across it (which counts for neither piece)
// or wholly after it, in runs that cross block borders; and lines of 600
// bytes with one more start command in their second piece.
TEST(BlockBorders, StartCommandsAroundTheCutOfALongLine) {
  const std::string command = " KELVA START";
  for (const std::size_t length : {253, 254, 255, 256, 257, 600}) {
    for (std::size_t at = 240; at + command.size() <= (length < 600 ? length : 270); at += length < 600 ? 3 : 1) {
      for (const std::string end : {"\r\n", "\n", "\r\r\n", ""}) {
        std::string file;
        while (file.size() < cmdmute::kBlockSize + 600) {
          std::string line(length, 'y');
          line.replace(at, command.size(), command);
          if (length == 600) line.replace(400, command.size(), command);
          file += line + end;
        }
        expect_plain_rewrite(file, "line " + std::to_string(length) + " command at " + std::to_string(at) + " end " +
                                       testkit::shown(end));
      }
    }
  }
}

// A line that begins shortly before a block border and goes past it, or
// ends at it with a CR, a 0x1A, a blank or a start command: its pieces wait
// for the block after only as long as they must.
TEST(BlockBorders, LongLinesEndingAtTheBorder) {
  const std::string lasts[] = {"y", "\r", "\x1a", " ", " ZANDOR START", " ZAN"};
  const std::string tails[] = {"", "\n", "\r\n", "yy\r\n", "\nkelva start\r\n", "DOR START\r\n"};
  const std::size_t border = cmdmute::kBlockSize;
  // Where the line begins: two pieces or one before the border, or just
  // before it.
  for (const std::size_t back : {512, 511, 510, 509, 400, 258, 257, 256, 255, 254, 253, 100, 9, 3, 2, 1, 0}) {
    const std::size_t line = border - back;
    for (const std::string& last : lasts) {
      for (const std::string& tail : tails) {
        std::string file;
        while (file.size() + 84 <= line) file += std::string(40, 'a') + "\r\n";
        file += std::string(line - file.size() - 2, 'b') + "\r\n";
        if (border > line + last.size()) file += std::string(border - line - last.size(), 'y') + last;
        file += tail;
        expect_plain_rewrite(file, "line at " + std::to_string(line) + " last " + testkit::shown(last) + " tail " +
                                       testkit::shown(tail));
      }
    }
  }
}

}  // namespace
