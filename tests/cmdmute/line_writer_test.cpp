#include "line_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "memory_file_system.h"
#include "run_check.h"
#include "temp_dir.h"
#include "text_reference.h"

namespace {

using cmdmute::LineWriter;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// Makes one write_text call per text, so that several texts also test the seams between calls. The
// count returned is of the bytes handed in, not of the CRs added, and the file is read only after
// close.
std::string written(const std::vector<std::string>& texts) {
  TempDir dir;
  LineWriter writer;
  EXPECT_TRUE(writer.create((dir / "out").c_str()));
  for (const auto& text : texts) {
    EXPECT_EQ(writer.write_text(text.data(), text.size()), static_cast<long>(text.size()));
  }
  EXPECT_EQ(writer.close(), 0);
  return read_file(dir / "out");
}

TEST(WriterTranslation, EachLfLeavesAsCrLfAndNothingIsAdded) {
  EXPECT_EQ(written({"X\n"}), "X\r\n");
  EXPECT_EQ(written({"X"}), "X");
  // A CR already before the LF is ordinary text and earns no exception: three bytes in, four out.
  EXPECT_EQ(written({"X\r\n"}), "X\r\r\n");
  EXPECT_EQ(written({"A\x1a\rB", "\n\n"}), "A\x1a\rB\r\n\r\n");
  // The explicit length keeps the NUL inside the string. With a pointer and a length it does not
  // end the text, so four bytes leave as five.
  EXPECT_EQ(written({std::string("N\0L\n", 4)}), std::string("N\0L\r\n", 5));
  EXPECT_EQ(written({}), "");
  EXPECT_EQ(written({std::string(4096, '\n')}), textref::disk_bytes(std::string(4096, '\n')));
}

TEST(WriterTranslation, TextUpToItsFirstNul) {
  TempDir dir;
  LineWriter writer;
  ASSERT_TRUE(writer.create((dir / "out").c_str()));
  EXPECT_EQ(writer.write_text(""), 0);
  // Three bytes are counted although four reach the file.
  EXPECT_EQ(writer.write_text("AB\n"), 3);
  ASSERT_EQ(writer.close(), 0);
  EXPECT_EQ(read_file(dir / "out"), "AB\r\n");
}

TEST(WriterBuffering, FullBufferGoesOutDuringTheCallTheRestAtClose) {
  TempDir dir;
  const std::string out = dir / "out";
  LineWriter writer;
  ASSERT_TRUE(writer.create(out.c_str()));
  const std::string text(5000, 'b');
  EXPECT_EQ(writer.write_text(text.data(), text.size()), 5000);
  // 5000 is 4096 + 904: one full buffer is out, and 904 bytes wait for close.
  EXPECT_EQ(read_file(out).size(), 4096u);
  ASSERT_EQ(writer.close(), 0);
  EXPECT_EQ(read_file(out), text);
}

TEST(WriterBuffering, ExactlyFullBufferWaitsForTheNextCall) {
  TempDir dir;
  const std::string out = dir / "out";
  LineWriter writer;
  ASSERT_TRUE(writer.create(out.c_str()));
  const std::string text(4096, 'c');
  writer.write_text(text.data(), text.size());
  // A full buffer goes out only when another byte needs its room, so 4096 bytes leave the file
  // empty. The "d" then pushes them out and itself waits for close.
  EXPECT_EQ(read_file(out).size(), 0u);
  writer.write_text("d");
  EXPECT_EQ(read_file(out).size(), 4096u);
  ASSERT_EQ(writer.close(), 0);
  EXPECT_EQ(read_file(out), text + "d");
}

TEST(WriterCalls, AtMostTwoWriteCallsPerWriteOut) {
  TempDir dir;
  std::mt19937 random(7);
  std::string text;
  {
    // An empty plan refuses nothing and just records the calls.
    testkit::FaultFileSystem counting({});
    LineWriter writer;
    ASSERT_TRUE(writer.create((dir / "out").c_str()));
    for (int i = 0; i < 2000; ++i) {
      std::string piece(random() % 300, 'e');
      for (auto& c : piece) c = random() % 8 == 0 ? '\n' : 'e';
      text += piece;
      writer.write_text(piece.data(), piece.size());
    }
    ASSERT_EQ(writer.close(), 0);
    // Buffers are counted in text before translation, rounded up: 4096 bytes make one write-out,
    // 4097 make two and so allow four calls.
    const std::size_t write_outs = (text.size() + 4095) / 4096;
    EXPECT_LE(static_cast<std::size_t>(testkit::FaultFileSystem::write_calls()), 2 * write_outs);
    // A buffer of nothing but LFs doubles from 4096 to 8192 bytes, the most that one call can
    // carry.
    for (const std::size_t size : testkit::FaultFileSystem::write_sizes()) EXPECT_LE(size, 8192u);
  }
  EXPECT_EQ(read_file(dir / "out"), textref::disk_bytes(text));
}

struct Output {
  std::string bytes;
  std::vector<std::size_t> calls;
  // Compares the sizes of the write calls as well as the bytes, so equal contents cut differently
  // still count as a difference.
  bool operator==(const Output&) const = default;
};

// `before` bytes of text, then `text` as a run of lines in the CR LF
// convention or as the pieces it stands for, then a line.
Output written_around(std::size_t before, const std::string& text, bool as_run) {
  // Stands outside the inner scope so that the files outlive the writer and the redirection, and
  // can be read after close.
  fuzzkit::MemoryFiles memory;
  {
    fuzzkit::UseMemoryFiles use(memory);
    LineWriter writer;
    EXPECT_TRUE(writer.create("out.cmd"));
    const std::string first(before, 'f');
    EXPECT_EQ(writer.write_text(first.data(), first.size()), static_cast<long>(before));
    if (as_run) {
      // Each way counts the bytes it was given: the run as it stands here, its converted pieces in
      // the other branch.
      EXPECT_EQ(writer.write_run({text.data(), text.size()}), static_cast<long>(text.size()));
    } else {
      const std::string pieces = runcheck::as_pieces(text);
      EXPECT_EQ(writer.write_text(pieces.data(), pieces.size()), static_cast<long>(pieces.size()));
    }
    EXPECT_EQ(writer.write_text("end\n"), 4);
    EXPECT_EQ(writer.close(), 0);
  }
  return {memory.files["out.cmd"], memory.write_sizes};
}

// A run goes out as the pieces it stands for would, in the same write calls,
// wherever in the buffer it begins: CR LF pairs, lone LFs and CRs, and pairs
// right where the buffer fills.
TEST(WriterRun, SameBytesAndWriteCallsAsItsPieces) {
  std::vector<std::string> texts = {
      "", "A", "\r\n", "\n", "\r", "\r\r\n", "\n\r", std::string(5000, '\n'), std::string(5000, '\r')};
  std::string lines;
  for (int i = 0; i < 300; ++i)
    lines += std::string(i % 37, 'c') + (i % 5 == 0 ? "\n" : i % 7 == 0 ? "\r\r\n" : "\r\n");
  texts.push_back(lines);
  std::string pairs;
  for (int i = 0; i < 3000; ++i) pairs += "\r\n";
  texts.push_back(pairs);
  std::mt19937 random(77);
  for (int round = 0; round < 20; ++round) {
    std::string mix(random() % 9000, 'm');
    const unsigned sparse = round % 2 == 0 ? 2 : 30;  // line ends as often as not, or now and then
    for (auto& c : mix) c = random() % sparse == 0 ? "\r\n"[random() % 2] : "ab"[random() % 2];
    texts.push_back(mix);
  }
  // Starting places at the front of the buffer, around 16 bytes into it, around 16 bytes before
  // its end (4080), and at the 4096 border itself, one past it included.
  const std::size_t befores[] = {0, 1, 15, 16, 17, 2000, 4064, 4078, 4079, 4080, 4081, 4090, 4094, 4095, 4096, 4097};
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (const std::size_t before : befores) {
      const Output plain = written_around(before, texts[t], false);
      ASSERT_EQ(written_around(before, texts[t], true), plain) << "text " << t << ", " << before << " bytes before";
      // Holds the plain way to a separate model of the calls, or both ways could agree on the same
      // mistake.
      ASSERT_EQ(plain.calls, textref::write_calls(std::string(before, 'f') + runcheck::as_pieces(texts[t]) + "end\n"));
    }
  }
}

TEST(WriterFailure, StaysFailedAfterARefusedOrShortWrite) {
  for (const bool short_write : {false, true}) {
    TempDir dir;
    testkit::FaultFileSystem faulty({.fail_write_call = 1, .short_write = short_write});
    LineWriter writer;
    ASSERT_TRUE(writer.create((dir / "out").c_str()));
    // 10001 bytes overfill the buffer twice, so the failure shows in this call and not first at
    // close.
    const std::string text = std::string(5000, 'f') + "\n" + std::string(5000, 'g');
    EXPECT_EQ(writer.write_text(text.data(), text.size()), -1);
    EXPECT_TRUE(writer.failed());
    const int calls = testkit::FaultFileSystem::write_calls();
    // A short write may have left part of the text, so later contents are compared with this copy
    // and not with an empty file.
    const std::string on_disk = read_file(dir / "out");
    EXPECT_EQ(writer.write_text("more\n"), -1);
    EXPECT_EQ(writer.close(), -1);
    EXPECT_EQ(testkit::FaultFileSystem::write_calls(), calls);  // nothing more was tried
    EXPECT_EQ(read_file(dir / "out"), on_disk);
  }
}

TEST(WriterFailure, RefusedCloseIsAFailure) {
  TempDir dir;
  testkit::FaultFileSystem faulty({.fail_close = true});
  LineWriter writer;
  ASSERT_TRUE(writer.create((dir / "out").c_str()));
  writer.write_text("x\n");
  EXPECT_EQ(writer.close(), -1);
  EXPECT_TRUE(writer.failed());
}

TEST(WriterCreate, EmptiesAWritableFileAndMakesAMissingOne) {
  TempDir dir;
  write_file(dir / "old", "old contents");
  // Still open when the file is read, which shows that create itself does the emptying.
  LineWriter old_writer;
  ASSERT_TRUE(old_writer.create((dir / "old").c_str()));
  EXPECT_EQ(read_file(dir / "old"), "");
  LineWriter new_writer;
  ASSERT_TRUE(new_writer.create((dir / "new").c_str()));
  EXPECT_TRUE(testkit::exists(dir / "new"));
}

}  // namespace

namespace {

// After close, a hold shuts out other writers until it is released.
TEST(WriterHold, KeepsWritersOut) {
  TempDir dir;
  const std::string file = dir / "tmp.cmd";
  LineWriter writer;
  ASSERT_TRUE(writer.create(file.c_str()));
  writer.write_text("text\n");
  // Taken while the writer is still open, so no moment passes without a lock. The handle is the
  // caller's own: the writer's close does not end it, and it must be closed separately.
  const cmdmute::host::Handle held = writer.hold();
  ASSERT_NE(held, cmdmute::host::kNoHandle);
  ASSERT_EQ(writer.close(), 0);
  LineWriter second;
  EXPECT_FALSE(second.create(file.c_str()));
  // The refused create must not have emptied the file first, and reading stays possible under the
  // hold.
  EXPECT_EQ(read_file(file), "text\r\n");
  cmdmute::host::fs().close(held);
  EXPECT_TRUE(second.create(file.c_str()));
}

}  // namespace
