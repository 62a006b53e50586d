// POSIX only: the writer against links, permission bits, pipes and folders
// made with the POSIX calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "line_reader.h"
#include "line_writer.h"
#include "files.h"

namespace {

using cmdmute::LineReader;
using cmdmute::LineWriter;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// Whatever name leads to a file that a reader holds, a writer is refused and
// the file keeps its bytes.
TEST(WriterCreate, RefusedOnAFileTheProgramReads) {
  TempDir dir;
  const std::string file = dir / "held.cmd";
  write_file(file, "keep me\r\n");
  ASSERT_EQ(symlink("held.cmd", (dir / "link.cmd").c_str()), 0);
  LineReader::Block reader_block;
  LineReader reader(reader_block);
  ASSERT_TRUE(reader.open(file.c_str()));
  for (const std::string& name : {file, dir.path() + "/./held.cmd", dir.path() + "//held.cmd"}) {
    LineWriter::Block writer_block;
    LineWriter writer(writer_block);
    EXPECT_FALSE(writer.create(name.c_str())) << name;
  }
  LineReader::Block through_link_block;
  LineReader through_link(through_link_block);
  ASSERT_TRUE(through_link.open((dir / "link.cmd").c_str()));
  reader.close();
  LineWriter::Block writer_block;
  LineWriter writer(writer_block);
  EXPECT_FALSE(writer.create(file.c_str()));  // the second reader still holds it
  EXPECT_EQ(read_file(file), "keep me\r\n");
}

TEST(WriterCreate, RefusesAnythingButAPlainSingleLinkWritableFile) {
  TempDir dir;
  write_file(dir / "victim", "precious");
  write_file(dir / "readonly", "locked");
  chmod((dir / "readonly").c_str(), 0444);
  write_file(dir / "linked", "two names");
  ASSERT_EQ(link((dir / "linked").c_str(), (dir / "other").c_str()), 0);
  ASSERT_EQ(symlink("victim", (dir / "symlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  for (const char* name : {"readonly", "linked", "symlink", "fifo", "folder", "missing/x"}) {
    LineWriter::Block writer_block;
    LineWriter writer(writer_block);
    EXPECT_FALSE(writer.create((dir / name).c_str())) << name;
  }
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_EQ(read_file(dir / "readonly"), "locked");
  EXPECT_EQ(read_file(dir / "linked"), "two names");
}

// Readers may open a held file: it may by then be somebody's command file.
// (A Windows hold keeps the writer's access, so only readers that share
// write get in there.)
TEST(WriterHold, LetsReadersIn) {
  TempDir dir;
  const std::string file = dir / "tmp.cmd";
  LineWriter::Block writer_block;
  LineWriter writer(writer_block);
  ASSERT_TRUE(writer.create(file.c_str()));
  writer.put("text\r\n", 6);
  const cmdmute::host::Handle held = writer.hold();
  ASSERT_NE(held, cmdmute::host::kNoHandle);
  ASSERT_EQ(writer.close(), 0);
  LineReader::Block reader_block;
  LineReader reader(reader_block);
  EXPECT_TRUE(reader.open(file.c_str()));
  reader.close();
  cmdmute::host::fs().close(held);
}

// The file of a run about to move it into place (its lock of the second kind,
// kept by a hold) may by then stand under somebody's command file's name. A
// writer that finds it as "tmp.cmd" is refused, and must not have locked it
// meanwhile, not even for a moment: a run reading that command file would
// be shut out, and end with -1.
TEST(WriterCreate, NeverLocksOutTheReadersOfARunsHeldFile) {
  TempDir dir;
  const std::string file = dir / "tmp.cmd";
  write_file(file, "a run's new text\r\n");
  const int hold = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(hold, F_OFD_SETLK, &lock), 0);

  std::atomic<bool> done{false};
  std::atomic<int> shut_out{0};
  std::thread reader([&] {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    while (!done) {
      if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ++shut_out;
      } else {
        flock(fd, LOCK_UN);
      }
    }
    close(fd);
  });
  int refused = 0;
  for (int attempt = 0; attempt < 20000; ++attempt) {
    LineWriter::Block block;
    LineWriter writer(block);
    if (!writer.create(file.c_str())) ++refused;
  }
  done = true;
  reader.join();
  close(hold);
  EXPECT_EQ(refused, 20000);
  EXPECT_EQ(shut_out.load(), 0);
  EXPECT_EQ(read_file(file), "a run's new text\r\n");
}

}  // namespace
