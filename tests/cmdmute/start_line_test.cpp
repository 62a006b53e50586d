#include "start_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "start_line_cases.h"
#include "text_reference.h"

namespace {

// A start command anywhere in the piece.
std::string rewritten(const std::string& piece) {
  bool start = false;
  for (std::size_t at = 0; at < piece.size() && !start; ++at) start = cmdmute::command_at(piece.data(), piece.size(), at);
  return start && !cmdmute::contains_rem(piece.data(), piece.size()) ? "REM " + piece : piece;
}

class StartLines : public ::testing::TestWithParam<testkit::StartLineCase> {};

TEST_P(StartLines, GetThePrefixUnlessTheyContainRem) { EXPECT_EQ(rewritten(GetParam().piece), GetParam().rewritten); }

INSTANTIATE_TEST_SUITE_P(LineEnds, StartLines, ::testing::ValuesIn(testkit::start_line_pieces()));
INSTANTIATE_TEST_SUITE_P(FileEnds, StartLines, ::testing::ValuesIn(testkit::last_start_line_pieces()));

// The look at one blank, at every blank, agrees with the plain rule on
// every piece.
TEST(StartLineSearch, AgreesWithThePlainRule) {
  std::mt19937 random(99);
  // The NUL is built by length, since a "\0" literal would convert to an empty string.
  const std::string words[] = {"ZANDOR", "zandor", "KELVA", "kelva", "START", "start", "REM",
                               " ",      "  ",     "Z",     "S",     "x",     "\t",    std::string(1, '\0')};
  for (int round = 0; round < 200000; ++round) {
    std::string piece;
    // One round in four draws up to 59 words, the others up to 7; a count of 0 gives the empty
    // piece.
    const int count = static_cast<int>(random() % (round % 4 == 0 ? 60 : 8));
    for (int i = 0; i < count; ++i) piece += words[random() % std::size(words)];
    ASSERT_EQ(rewritten(piece), testkit::rewrite_piece(piece)) << '"' << piece << '"';
  }
}

}  // namespace
