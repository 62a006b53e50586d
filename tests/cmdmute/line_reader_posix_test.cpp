// POSIX only: the reader on a named pipe, and on a file that another
// program writes while it is read (Windows lets no writer in meanwhile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "reader_pieces.h"
#include "temp_dir.h"

namespace {

using cmdmute::LineReader;
using readertest::read_pieces;
using readertest::texts;
using testkit::TempDir;

// A pipe or a character device: the first 0x1A ends the text.
class ReaderDevice : public ::testing::Test {
 protected:
  std::vector<std::string> through_pipe(const std::string& bytes, bool* ended = nullptr) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The opening waits for the writer's first bytes, or for its end.
    const int keeper = open(fifo.c_str(), O_RDWR);
    EXPECT_EQ(write(keeper, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    LineReader reader;
    EXPECT_TRUE(reader.open(fifo.c_str()));
    close(keeper);
    auto pieces = texts(read_pieces(reader, 256));
    char buffer[16];
    EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
    if (ended != nullptr) *ended = reader.at_end();
    reader.close();
    return pieces;
  }
};

TEST_F(ReaderDevice, FirstEndMarkEndsTheText) {
  bool ended = false;
  EXPECT_EQ(through_pipe("A\r\n\x1a"
                         "B\r\n",
                         &ended),
            (std::vector<std::string>{"A\n"}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(through_pipe("A\x1a"
                         "B\r\n"),
            (std::vector<std::string>{"A"}));
  EXPECT_EQ(through_pipe("\x1a"
                         "A"),
            (std::vector<std::string>{}));
  EXPECT_EQ(through_pipe("A\r\nB\r\n"), (std::vector<std::string>{"A\n", "B\n"}));
}

// Later reads try the file again and find what was added meanwhile.
TEST(ReaderEndOfFile, LaterReadsFindWhatWasAdded) {
  TempDir dir;
  testkit::write_file(dir / "f", "A\r\n");
  LineReader reader;
  ASSERT_TRUE(reader.open((dir / "f").c_str()));
  char buffer[8];
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
  EXPECT_TRUE(reader.at_end());
  testkit::write_file(dir / "f", "A\r\nB\r\n");
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "B\n");
}

}  // namespace
