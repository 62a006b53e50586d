// The zero-copy piece view against read_line: the same pieces at the same
// moments; and the start-line side's look at the reader's buffered text, which
// must find a blank-S-T in each viewed piece by the plain rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line_reader.h"
#include "reader_pieces.h"
#include "start_line.h"
#include "files.h"
#include "text_reference.h"

namespace {

using cmdmute::LineReader;
using testkit::TempDir;

struct Seen {
  std::vector<std::string> pieces;
  std::vector<bool> ended;  // the end-of-file indication right after each piece
  int empty_reads = 0;
  bool failed = false;
  bool operator==(const Seen&) const = default;
};

enum class Way { read_line, view, both };

// Reads the whole file as the rewrite does; `both` takes turns between the
// two ways on one reader.
Seen seen(const std::string& path, std::size_t capacity, Way way, std::vector<bool>* flags = nullptr) {
  LineReader reader;
  EXPECT_TRUE(reader.open(path.c_str()));
  Seen out;
  cmdmute::StartLines start_lines;
  std::vector<char> buffer(capacity);
  bool turn = false;
  while (!reader.at_end() && !reader.failed() && out.empty_reads < 2) {
    turn = !turn;
    std::string piece;
    bool got = false;
    if (way == Way::read_line || (way == Way::both && turn)) {
      std::size_t length = 0;
      got = reader.read_line(buffer.data(), capacity, &length);
      if (got) piece.assign(buffer.data(), length);
    } else {
      LineReader::PieceView view;
      got = reader.view_line(capacity, &view);
      if (got) {
        piece.assign(view.text, view.length);
        if (flags != nullptr) flags->push_back(start_lines.may_contain(reader.buffered(), view));
      }
    }
    if (!got) {
      ++out.empty_reads;
      continue;
    }
    out.pieces.push_back(piece);
    out.ended.push_back(reader.at_end());
  }
  out.failed = reader.failed();
  EXPECT_EQ(reader.close(), 0);
  return out;
}

void expect_same_pieces(const std::string& file, std::size_t capacity, const std::string& what) {
  TempDir dir;
  const std::string path = dir / "f";
  testkit::write_file(path, file);
  std::vector<bool> flags;
  const Seen plain = seen(path, capacity, Way::read_line);
  ASSERT_EQ(seen(path, capacity, Way::view, &flags), plain) << what << ", capacity " << capacity;
  ASSERT_EQ(seen(path, capacity, Way::both), plain) << what << ", capacity " << capacity << ", taking turns";
  ASSERT_EQ(flags.size(), plain.pieces.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    ASSERT_EQ(flags[i], testkit::contains_blank_st(plain.pieces[i])) << what << ", piece " << i;
  }
  std::string joined;
  for (const auto& piece : plain.pieces) joined += piece;
  ASSERT_EQ(joined, testkit::file_text(file)) << what;
}

const std::size_t kCapacities[] = {2, 3, 16, 255, 256};

// Around each of the first two block borders: a CR, a CR LF, a 0x1A or a
// blank-S-T standing across or right at the border, with and without more
// text after it.
TEST(PieceView, SamePiecesAroundBlockBorders) {
  const std::string ends[] = {"\r\n", "\r", "\x1a", "\r\x1a", "\x1a\x1a", "\n", " st", " S", std::string("\0\r\n", 3)};
  const std::string tails[] = {"", "B", "\r\n", "t KELVA START\r\n"};
  for (const std::size_t border : {std::size_t{4096}, std::size_t{8192}}) {
    for (std::size_t before = border - 3; before <= border + 1; ++before) {
      for (const std::string& end : ends) {
        for (const std::string& tail : tails) {
          std::string file;
          // Lines of 40 bytes, so that pieces begin at many places.
          while (file.size() + 42 <= before) file += std::string(40, 'a') + "\r\n";
          file += std::string(before - file.size(), 'x') + end + tail;
          for (const std::size_t capacity : kCapacities) {
            expect_same_pieces(file, capacity, "border " + std::to_string(before) + " end " + end + " tail " + tail);
          }
        }
      }
    }
  }
}

// Lines of 254 to 257 bytes, whose pieces end at 255 and whose CR LF falls
// on either side of the cut, in runs that cross block borders.
TEST(PieceView, SamePiecesForLinesAroundTheLongestPiece) {
  for (std::size_t length = 253; length <= 257; ++length) {
    for (const std::string end : {"\r\n", "\n", "\r\r\n", ""}) {
      std::string file;
      for (int i = 0; i < 40; ++i) {
        std::string line(length, 'y');
        line[length - 3] = ' ';
        line[length - 2] = 'S';
        line[length - 1] = 't';  // a blank-S-T at the very end of the piece
        file += line + end;
      }
      for (const std::size_t capacity : kCapacities) {
        expect_same_pieces(file, capacity, "line " + std::to_string(length) + " end " + end);
      }
    }
  }
}

// Lines of 253 to 257 bytes, cut at 255, with a blank-S-T at each place
// around the cut: wholly before it, across it (which counts for neither
// piece), and wholly after it.
TEST(PieceView, BlankStAroundTheCutOfALongLine) {
  for (std::size_t length = 253; length <= 257; ++length) {
    for (std::size_t blank = 250; blank + 3 <= length; ++blank) {
      for (const std::string end : {"\r\n", "\n", "\r\r\n", ""}) {
        const std::string file = testkit::lines_with_blank_st_at(length, blank, end);
        expect_same_pieces(file, LineReader::kViewCapacity,
                           "line " + std::to_string(length) + " blank at " + std::to_string(blank) + " end " + end);
      }
    }
  }
}

// Any mix of the bytes that matter, at sizes around the borders.
TEST(PieceView, SamePiecesForAnyText) {
  std::mt19937 random(4242);
  const char alphabet[] = {'\r', '\n', '\x1a', 'a', ' ', 's', 'T', '\0'};
  for (int round = 0; round < 200; ++round) {
    std::size_t size = random() % 9000;
    if (round % 4 == 0) size = 4094 + random() % 5;
    std::string file(size, 'a');
    for (auto& c : file) c = random() % 3 == 0 ? alphabet[random() % sizeof alphabet] : 'a';
    const std::size_t capacity = 2 + random() % 255;
    expect_same_pieces(file, capacity, "round " + std::to_string(round));
  }
}

TEST(PieceView, RefusesCapacitiesItCannotServe) {
  TempDir dir;
  testkit::write_file(dir / "f", "A\r\n");
  LineReader reader;
  ASSERT_TRUE(reader.open((dir / "f").c_str()));
  LineReader::PieceView view;
  EXPECT_FALSE(reader.view_line(1, &view));
  EXPECT_FALSE(reader.view_line(LineReader::kViewCapacity + 1, &view));
  ASSERT_TRUE(reader.view_line(LineReader::kViewCapacity, &view));
  EXPECT_EQ(std::string(view.text, view.length), "A\n");
}

}  // namespace
