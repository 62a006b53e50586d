/*
 * Drives a LineWriter through create, put, hold and close, and judges it by its return values, by
 * failed() and by what reached the file system. The exact sizes of the writes are checked on files
 * kept in memory; failures are injected at a chosen call while the file itself lies in a temporary
 * folder. Each writer works in a Block that is declared just before it and so outlives it.
 */
#include "line_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "memory_file_system.h"
#include "text_reference.h"

namespace {

using cmdmute::kBlockSize;
using cmdmute::LineWriter;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// The bytes go out as they came, in blocks of one size and then the rest,
// however they were handed over.
TEST(WriterBlocks, SameBytesInWholeBlocksThenTheRest) {
  struct Case {
    const char* what;
    std::vector<std::size_t> puts;
  };
  // The sizes fall just under, at and just over a block. For example, kBlockSize - 3 and three
  // puts of 2 cross the border within the third put and come to one block and 3 bytes; 5, 3 *
  // kBlockSize and 7 come to three blocks and 12 bytes.
  const Case cases[] = {
      {"nothing", {}},
      {"an empty put", {0}},
      {"one byte", {1}},
      {"a block less one", {kBlockSize - 1}},
      {"a block", {kBlockSize}},
      {"a block in two", {kBlockSize - 1, 1}},
      {"a block and a byte", {kBlockSize + 1}},
      {"past a block in small puts", {kBlockSize - 3, 2, 2, 2}},
      {"several blocks at once after a few", {5, 3 * kBlockSize, 7}},
  };
  std::mt19937 random(3);
  for (const Case& c : cases) {
    testkit::MemoryFiles memory;
    std::string sent;
    {
      // Declared before the writer, so that at the end of the scope the writer goes first, while
      // the files in memory are still in use.
      testkit::UseMemoryFiles use(memory);
      LineWriter::Block writer_block;
      LineWriter writer(writer_block);
      ASSERT_TRUE(writer.create("out"));
      for (const std::size_t size : c.puts) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        EXPECT_TRUE(writer.put(bytes.data(), bytes.size()));
        sent += bytes;
      }
      EXPECT_EQ(writer.close(), 0);
    }
    EXPECT_EQ(memory.files["out"], sent) << c.what;
    EXPECT_EQ(memory.write_sizes, testkit::write_calls(sent.size(), kBlockSize)) << c.what;
  }
}

TEST(WriterFailure, StaysFailedAfterARefusedOrShortWrite) {
  for (const bool short_write : {false, true}) {
    TempDir dir;
    testkit::FaultFileSystem faulty({.fail_write_call = 1, .short_write = short_write});
    LineWriter::Block writer_block;
    LineWriter writer(writer_block);
    ASSERT_TRUE(writer.create((dir / "out").c_str()));
    // Three blocks make put itself write, so the failure shows in its own result and not first at
    // close.
    const std::string text(3 * kBlockSize, 'f');
    EXPECT_FALSE(writer.put(text.data(), text.size()));
    EXPECT_TRUE(writer.failed());
    const int calls = testkit::FaultFileSystem::write_calls();
    // A short write may leave some bytes behind, so later contents are compared with this state
    // and not with an empty file.
    const std::string on_disk = read_file(dir / "out");
    EXPECT_FALSE(writer.put("more\r\n", 6));
    EXPECT_EQ(writer.close(), -1);
    EXPECT_EQ(testkit::FaultFileSystem::write_calls(), calls);  // nothing more was tried
    EXPECT_EQ(read_file(dir / "out"), on_disk);
  }
}

// A writer whose handle is held ends its writing instead of closing: that
// refused is as much a failure.
TEST(WriterFailure, RefusedCloseIsAFailure) {
  for (const bool held : {false, true}) {
    TempDir dir;
    testkit::FaultFileSystem faulty(held ? testkit::FaultPlan{.fail_first = "end_writing"}
                                         : testkit::FaultPlan{.fail_close = true});
    LineWriter::Block writer_block;
    LineWriter writer(writer_block);
    ASSERT_TRUE(writer.create((dir / "out").c_str()));
    if (held) writer.hold();
    writer.put("x\r\n", 3);
    EXPECT_EQ(writer.close(), -1) << held;
    EXPECT_TRUE(writer.failed()) << held;
  }
}

TEST(WriterCreate, EmptiesAWritableFileAndMakesAMissingOne) {
  TempDir dir;
  write_file(dir / "old", "old contents");
  LineWriter::Block old_writer_block;
  LineWriter old_writer(old_writer_block);
  ASSERT_TRUE(old_writer.create((dir / "old").c_str()));
  // Read before any put or close: create alone has emptied the file.
  EXPECT_EQ(read_file(dir / "old"), "");
  LineWriter::Block new_writer_block;
  LineWriter new_writer(new_writer_block);
  ASSERT_TRUE(new_writer.create((dir / "new").c_str()));
  EXPECT_TRUE(testkit::exists(dir / "new"));
}

// After close, a hold shuts out other writers until it is released.
TEST(WriterHold, KeepsWritersOut) {
  TempDir dir;
  const std::string file = dir / "tmp.cmd";
  LineWriter::Block writer_block;
  LineWriter writer(writer_block);
  ASSERT_TRUE(writer.create(file.c_str()));
  writer.put("text\r\n", 6);
  const cmdmute::host::Handle held = writer.hold();
  ASSERT_NE(held, cmdmute::host::kNoHandle);
  ASSERT_EQ(writer.close(), 0);
  LineWriter::Block second_block;
  LineWriter second(second_block);
  EXPECT_FALSE(second.create(file.c_str()));
  // Since create empties an existing file, the kept text shows that the refusal came before the
  // emptying.
  EXPECT_EQ(read_file(file), "text\r\n");
  cmdmute::host::fs().close(held);
  // The writer refused above now succeeds, so only the hold stood in its way, and a refused create
  // leaves a writer fit for another try.
  EXPECT_TRUE(second.create(file.c_str()));
}

}  // namespace
