// POSIX only: the reader on a named pipe, and on a file that another
// program writes while it is read (Windows lets no writer in meanwhile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "reader_text.h"
#include "files.h"

namespace {

using cmdmute::LineReader;
using testkit::read_text;
using testkit::TempDir;

// A pipe or a character device: the first 0x1A ends the text.
class ReaderDevice : public ::testing::Test {
 protected:
  std::string through_pipe(const std::string& bytes) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The opening waits for the writer's first bytes, or for its end.
    const int keeper = open(fifo.c_str(), O_RDWR);
    EXPECT_EQ(write(keeper, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    LineReader::Block reader_block;
    LineReader reader(reader_block);
    EXPECT_TRUE(reader.open(fifo.c_str()));
    close(keeper);
    const std::string text = read_text(reader, 2);
    reader.close();
    return text;
  }
};

TEST_F(ReaderDevice, FirstEndMarkEndsTheText) {
  EXPECT_EQ(through_pipe("A\r\n\x1a"
                         "B\r\n"),
            "A\r\n");
  EXPECT_EQ(through_pipe("A\x1a"
                         "B\r\n"),
            "A");
  EXPECT_EQ(through_pipe("\x1a"
                         "A"),
            "");
  EXPECT_EQ(through_pipe("A\r\nB\r\n"), "A\r\nB\r\n");
}

}  // namespace
