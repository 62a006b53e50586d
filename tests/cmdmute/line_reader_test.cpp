/*
 * Runs LineReader over whole files and compares the text it returns with the text worked out from
 * the same bytes. Real files in a TempDir go through the host's own calls, while MemoryFiles
 * stands in for them where a test must vary how reads arrive, count them or pose as a device. Each
 * pass follows the same order: a Block is made for the reader, the file is opened, then read_text
 * drains it. The later tests cover the hold that outlasts close and the names that open turns
 * down.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "files.h"
#include "line_writer.h"
#include "memory_file_system.h"
#include "reader_text.h"
#include "text_reference.h"

namespace {

using cmdmute::kBlockSize;
using cmdmute::LineReader;
using testkit::read_text;
using testkit::TempDir;

// `size` counts `end` too and must not be smaller than it, or the unsigned subtraction wraps. With
// kBlockSize + 1 and "\r\n", CR is the last byte of the first block and LF the first of the
// second.
std::string file_with_end(std::size_t size, const std::string& end) { return std::string(size - end.size(), 'x') + end; }

// The text is the file less a final 0x1A, whatever is kept and however the
// file's bytes arrive.
TEST(ReaderText, TheFileLessAFinalEndMark) {
  struct Case {
    const char* what;
    std::string file;
  };
  // The literals are split after \x1a because a hex escape takes in every hex digit that follows,
  // so a B or A right behind it would become part of the number.
  const Case cases[] = {
      {"empty", ""},
      {"only the mark", "\x1a"},
      {"a line", "A\r\n"},
      {"a mark inside", "A\x1a"
                        "B\r\n"},
      {"two marks at the end", "A\x1a\x1a"},
      {"a mark ending the first block", file_with_end(kBlockSize, "\x1a") + "B"},
      {"a mark ending the file at a block's end", file_with_end(kBlockSize, "\x1a")},
      {"a mark just after a block", file_with_end(kBlockSize + 1, "\x1a")},
      {"CR LF across a border", file_with_end(kBlockSize + 1, "\r\n")},
      {"blocks and a bit", file_with_end(3 * kBlockSize + 17, "\r\n")},
  };
  for (const Case& c : cases) {
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{100}, LineReader::kMostKept}) {
      TempDir dir;
      testkit::write_file(dir / "f", c.file);
      LineReader::Block reader_block;
      LineReader reader(reader_block);
      ASSERT_TRUE(reader.open((dir / "f").c_str())) << c.what;
      EXPECT_EQ(read_text(reader, keep), testkit::file_text_bytes(c.file)) << c.what << ", keeping " << keep;
      EXPECT_EQ(reader.close(), 0);
    }
    // `memory` is declared before `use`, so it is still there when `use` is destroyed at the end
    // of each pass.
    for (const unsigned seed : {1u, 7u, 200u}) {
      testkit::MemoryFiles memory;
      memory.read_seed = seed;
      memory.files["f"] = c.file;
      testkit::UseMemoryFiles use(memory);
      LineReader::Block reader_block;
      LineReader reader(reader_block);
      ASSERT_TRUE(reader.open("f"));
      EXPECT_EQ(read_text(reader, 50), testkit::file_text_bytes(c.file)) << c.what << ", read seed " << seed;
    }
  }
}

// A plain file's short read at its known size is the end: no read is made
// only to hear it.
TEST(ReaderCalls, NoReadAfterTheLastBytesOfAPlainFile) {
  struct Case {
    std::size_t size;
    std::size_t reads;
  };
  // A read that fills the block cannot show that the file ended, so exactly kBlockSize bytes take
  // a second read, which brings nothing. One byte less comes back short and ends it at once.
  for (const Case c : {Case{0, 1}, Case{10, 1}, Case{kBlockSize - 1, 1}, Case{kBlockSize, 2}, Case{kBlockSize + 1, 2}}) {
    testkit::MemoryFiles memory;
    memory.files["f"] = std::string(c.size, 'a');
    testkit::UseMemoryFiles use(memory);
    LineReader::Block reader_block;
    LineReader reader(reader_block);
    ASSERT_TRUE(reader.open("f"));
    EXPECT_EQ(read_text(reader).size(), c.size);
    EXPECT_EQ(memory.read_sizes.size(), c.reads) << c.size;
    for (const std::size_t asked : memory.read_sizes) EXPECT_EQ(asked, kBlockSize);
  }
}

// On a device the first 0x1A ends the text, and nothing after it is read.
TEST(ReaderText, DeviceEndsAtItsFirstEndMark) {
  struct Case {
    std::string file;
    std::string text;
  };
  // In the last case the mark is at index kBlockSize + 2, in the second block, so the text is the
  // kBlockSize + 2 bytes before it.
  for (const Case& c : {Case{"A\r\n\x1a"
                             "B\r\n",
                             "A\r\n"},
                        Case{"\x1a"
                             "A",
                             ""},
                        Case{"A\r\nB", "A\r\nB"},
                        Case{file_with_end(kBlockSize + 3, "\x1a"), file_with_end(kBlockSize + 3, "\x1a").substr(0, kBlockSize + 2)}}) {
    testkit::MemoryFiles memory;
    memory.devices = true;
    memory.read_seed = 5;
    // This ends "A\r\nB", which has no mark of its own; in the other cases it must never show up
    // in the text.
    memory.files["f"] = c.file + "\x1a" + "more";
    testkit::UseMemoryFiles use(memory);
    LineReader::Block reader_block;
    LineReader reader(reader_block);
    ASSERT_TRUE(reader.open("f"));
    EXPECT_EQ(read_text(reader, 3), c.text);
  }
}

// After close, the reader's hold keeps writers out of the file until it is
// released.
TEST(ReaderHold, KeepsWritersOutAfterClose) {
  TempDir dir;
  const std::string file = dir / "a.cmd";
  testkit::write_file(file, "text\r\n");
  LineReader::Block reader_block;
  LineReader reader(reader_block);
  ASSERT_TRUE(reader.open(file.c_str()));
  // Taken while the reader is open; the handle is then the test's to close.
  const cmdmute::host::Handle held = reader.hold();
  ASSERT_NE(held, cmdmute::host::kNoHandle);
  EXPECT_EQ(read_text(reader), "text\r\n");
  EXPECT_EQ(reader.close(), 0);
  cmdmute::LineWriter::Block writer_block;
  cmdmute::LineWriter writer(writer_block);
  EXPECT_FALSE(writer.create(file.c_str()));
  EXPECT_EQ(cmdmute::host::fs().close(held), 0);
  EXPECT_TRUE(writer.create(file.c_str()));
}

TEST(ReaderOpen, RefusesWhatIsNoReadableFile) {
  TempDir dir;
  LineReader::Block reader_block;
  LineReader reader(reader_block);
  EXPECT_FALSE(reader.open((dir / "missing").c_str()));
  EXPECT_FALSE(reader.open(dir.path().c_str()));
  EXPECT_FALSE(reader.open(""));
  EXPECT_FALSE(reader.open("   "));
}

}  // namespace
