#include "start_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text_reference.h"

namespace {

std::string rewritten(const std::string& piece) {
  const bool start = cmdmute::holds_start_command(piece.data(), piece.size());
  return start && !cmdmute::holds_rem(piece.data(), piece.size()) ? "REM " + piece : piece;
}

struct Row {
  std::string piece;
  std::string expected;
};

class StartLines : public ::testing::TestWithParam<Row> {};

TEST_P(StartLines, GetThePrefixUnlessTheyHoldRem) { EXPECT_EQ(rewritten(GetParam().piece), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, StartLines,
    ::testing::Values(Row{"ZANDOR START\n", "REM ZANDOR START\n"}, Row{"call KELVA START\n", "REM call KELVA START\n"},
                      Row{"kelva start /q\n", "REM kelva start /q\n"},
                      Row{"XZANDOR STARTUP\n", "REM XZANDOR STARTUP\n"},
                      Row{"rem zandor start\n", "REM rem zandor start\n"},
                      Row{"   ZANDOR START\n", "REM    ZANDOR START\n"}, Row{"Zandor Start\n", "Zandor Start\n"},
                      Row{"KELVA start\n", "KELVA start\n"}, Row{"ZANDOR  START\n", "ZANDOR  START\n"},
                      Row{"ZANDOR\tSTART\n", "ZANDOR\tSTART\n"}, Row{"REM ZANDOR START\n", "REM ZANDOR START\n"},
                      Row{"ZANDOR START /REMOTE\n", "ZANDOR START /REMOTE\n"}, Row{"echo done\n", "echo done\n"},
                      Row{"zandor START\n", "zandor START\n"}, Row{"KELVA START", "REM KELVA START"}, Row{"\n", "\n"},
                      Row{"", ""},
                      Row{std::string("x\0ZANDOR START\n", 15), "REM " + std::string("x\0ZANDOR START\n", 15)},
                      Row{std::string("ZANDOR START\0REM\n", 17), std::string("ZANDOR START\0REM\n", 17)}));

// The search skips from blank to blank; it must still agree with the plain
// rule on every piece.
TEST(StartLineSearch, AgreesWithThePlainRule) {
  std::mt19937 random(99);
  const std::string words[] = {"ZANDOR", "zandor", "KELVA", "kelva", "START", "start", "REM",
                               " ",      "  ",     "Z",     "S",     "x",     "\t",    std::string(1, '\0')};
  for (int round = 0; round < 200000; ++round) {
    std::string piece;
    const int count = static_cast<int>(random() % (round % 4 == 0 ? 60 : 8));
    for (int i = 0; i < count; ++i) piece += words[random() % std::size(words)];
    ASSERT_EQ(rewritten(piece), testkit::rewrite_piece(piece)) << '"' << piece << '"';
  }
}

}  // namespace
