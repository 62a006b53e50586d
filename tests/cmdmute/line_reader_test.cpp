/*
 * Writes chosen bytes to a temporary file, reads them back through LineReader and checks the text:
 * CR LF comes out as LF, and a single 0x1A at the very end is dropped. pieces_of makes that round
 * trip for most tests here. The table compares piece by piece, while the border and random tests
 * join the pieces first, so that where a line was cut does not matter there.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader_pieces.h"
#include "files.h"
#include "text_reference.h"

namespace {

using cmdmute::LineReader;
using testkit::Piece;
using testkit::read_pieces;
using testkit::texts;
using testkit::TempDir;

// The capacity counts the closing NUL, so 256 gives pieces of at most 255 characters. The reader
// is closed before the folder that holds its file goes away.
std::vector<Piece> pieces_of(const std::string& bytes, std::size_t capacity = 256, int* empty_reads = nullptr) {
  TempDir dir;
  testkit::write_file(dir / "f", bytes);
  LineReader reader;
  EXPECT_TRUE(reader.open((dir / "f").c_str()));
  auto pieces = read_pieces(reader, capacity, empty_reads);
  EXPECT_EQ(reader.close(), 0);
  return pieces;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct PieceCase {
  const char* name;
  std::string file;
  std::vector<std::string> pieces;
};

class ReaderPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ReaderPieces, GivesThePiecesOfTheTextRules) { EXPECT_EQ(texts(pieces_of(GetParam().file)), GetParam().pieces); }

const std::string k255(255, 'x');
const std::string k4095(4095, 'x');

// Only a CR right before LF goes: "A\r\r\n" keeps its first one. In Line255 the text and its NUL
// fill the buffer, so the LF comes as a piece of its own. Literals are split after \x1a because a
// following B would be read as another hex digit; NulInside gives its lengths, or the string would
// stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ReaderPieces,
    ::testing::Values(
        PieceCase{"CrLfLines", "A\r\nB\r\n", {"A\n", "B\n"}}, PieceCase{"LastLineWithoutEnd", "A\r\nB", {"A\n", "B"}},
        PieceCase{"Empty", "", {}}, PieceCase{"OnlyEndMark", "\x1a", {}},
        PieceCase{"EndMarkAfterLine", "A\r\n\x1a", {"A\n"}}, PieceCase{"EndMarkAfterText", "A\x1a", {"A"}},
        PieceCase{"EndMarkInside",
                  "A\x1a"
                  "B\r\n",
                  {"A\x1a"
                   "B\n"}},
        PieceCase{"TwoEndMarks", "A\r\n\x1a\x1a", {"A\n", "\x1a"}}, PieceCase{"LoneCrInside", "A\rB\r\n", {"A\rB\n"}},
        PieceCase{"CrBeforeCrLf", "A\r\r\n", {"A\r\n"}}, PieceCase{"BareLf", "A\n", {"A\n"}},
        PieceCase{"LoneCrLast", "A\r\nB\r", {"A\n", "B\r"}}, PieceCase{"CrThenEndMark", "A\r\x1a", {"A\r"}},
        PieceCase{"Line255", k255 + "\r\n", {k255, "\n"}},
        PieceCase{"Line300", std::string(300, 'y') + "\r\n", {std::string(255, 'y'), std::string(45, 'y') + "\n"}},
        PieceCase{"NulInside", std::string("A\0B\r\n", 5), {std::string("A\0B\n", 4)}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// At 255 characters a piece, the long line comes as 16 full pieces and then 15 characters with the
// LF.
TEST(ReaderBlocks, JoinsCrLfThatStraddlesTheBorder) {
  const std::string file = k4095 + "\r\nZ";  // CR is byte 4096, LF byte 4097
  std::string joined;
  for (const auto& piece : pieces_of(file)) joined += piece.bytes;
  EXPECT_EQ(joined, k4095 + "\nZ");
}

TEST(ReaderBlocks, EndMarkAtTheBorder) {
  // Byte 4096 is 0x1A: dropped only where it is the file's last byte.
  std::string joined;
  for (const auto& piece : pieces_of(k4095 + "\x1a")) joined += piece.bytes;
  EXPECT_EQ(joined, k4095);
  joined.clear();
  for (const auto& piece : pieces_of(k4095 + "\x1a" + "B")) joined += piece.bytes;
  EXPECT_EQ(joined, k4095 + "\x1a" + "B");
  joined.clear();
  // Here the mark is byte 4097 and is dropped as the last one; the CR before it stays, since no LF
  // follows.
  for (const auto& piece : pieces_of(k4095 + "\r\x1a")) joined += piece.bytes;
  EXPECT_EQ(joined, k4095 + "\r");
}

TEST(ReaderEndOfFile, SetOnlyByAReadThatFindsNoText) {
  int empty_reads = 0;
  auto pieces = pieces_of("A\r\nB\r\n", 256, &empty_reads);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_FALSE(pieces[1].at_end_after);
  EXPECT_EQ(empty_reads, 1);

  // Without a line end, reading B runs into the end of the file, so the end is known along with
  // the text and no empty read is needed.
  pieces = pieces_of("A\r\nB", 256, &empty_reads);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_FALSE(pieces[0].at_end_after);
  EXPECT_TRUE(pieces[1].at_end_after);
  EXPECT_EQ(empty_reads, 0);

  for (const std::string empty : {"", "\x1a"}) {
    pieces = pieces_of(empty, 256, &empty_reads);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(empty_reads, 1);
  }
}

TEST(ReaderEndOfFile, FinalReadLeavesTheBufferUntouched) {
  TempDir dir;
  testkit::write_file(dir / "f", "A\r\n");
  LineReader reader;
  ASSERT_TRUE(reader.open((dir / "f").c_str()));
  char buffer[8];
  ASSERT_TRUE(reader.read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "A\n");
  // With every byte set, even a lone NUL written at the front would show.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
}

// Every block border, every capacity, against the plain rules applied to the
// whole file at once.
TEST(ReaderProperty, JoinedPiecesEqualTheWholeFileRules) {
  // The fixed seed gives the same files on each run, so a failing round can be repeated.
  std::mt19937 random(12345);
  const char alphabet[] = {'\r', '\n', '\x1a', 'a', ' ', '\0'};
  for (int round = 0; round < 300; ++round) {
    std::size_t size = random() % 9000;
    // Every tenth file has 4095, 4096 or 4097 bytes, to end right around the block border.
    if (round % 10 == 0) size = 4095 + random() % 3;
    std::string file(size, 'a');
    for (auto& c : file) c = alphabet[random() % sizeof alphabet];
    // From 2, room for one character and its NUL, up to 300.
    const std::size_t capacity = 2 + random() % 299;
    std::string joined;
    for (const auto& piece : pieces_of(file, capacity)) joined += piece.bytes;
    ASSERT_EQ(joined, testkit::file_text(file)) << "round " << round << " capacity " << capacity;
  }
}

// A folder is refused although it exists, just like a missing file, an empty name or one of
// blanks.
TEST(ReaderOpen, RefusesWhatIsNoReadableFile) {
  TempDir dir;
  LineReader reader;
  EXPECT_FALSE(reader.open((dir / "missing").c_str()));
  EXPECT_FALSE(reader.open(dir.path().c_str()));
  EXPECT_FALSE(reader.open(""));
  EXPECT_FALSE(reader.open("   "));
}

}  // namespace
