// Runs of whole pieces against read_line(): the same pieces at the same
// moments with the same read calls, every run cut on a piece border, and no
// piece in a run with a blank-S-T (so none with a start command).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "line_reader.h"
#include "reader_pieces.h"
#include "memory_file_system.h"
#include "view_check.h"
#include "text_reference.h"

namespace {

// Whole blocks, reads cut short at random, and the file read as a device.
void expect_runs_are_pieces(const std::string& file, const std::string& what) {
  for (const std::uint32_t seed : {0u, 7u}) {
    for (const bool device : {false, true}) {
      testkit::MemoryFiles memory;
      memory.files["f.cmd"] = file;
      memory.read_seed = seed;
      memory.devices = device;
      ASSERT_EQ(testkit::compare_views(memory, "f.cmd"), "")
          << what << ", read seed " << seed << (device ? ", a device" : "");
    }
  }
}

// Lines of 40 bytes up to a place near a block border, then a CR, CR LF,
// 0x1A, NUL or blank-S-T across or right at it, with and without more text.
TEST(RunView, WholePiecesAroundBlockBorders) {
  const std::string ends[] = {"\r\n", "\r", "\x1a", "\r\x1a", "\n", " st", " S", " ST\r\n", std::string("\0\r\n", 3)};
  const std::string tails[] = {"", "B", "\r\n", "t KELVA START\r\n", "ta\r\nzandor start\r\nabc\r\n"};
  for (const std::size_t border : {std::size_t{4096}, std::size_t{8192}}) {
    for (std::size_t before = border - 3; before <= border + 1; ++before) {
      for (const std::string& end : ends) {
        for (const std::string& tail : tails) {
          std::string file;
          while (file.size() + 42 <= before)
            file += file.size() % 7 == 0 ? "call  st KELVA START a \r\n" : std::string(40, 'a') + "\r\n";
          file += std::string(before - file.size(), 'x') + end + tail;
          expect_runs_are_pieces(file, "border " + std::to_string(before) + " end " + end + " tail " + tail);
        }
      }
    }
  }
}

// Lines of 253 to 257 bytes, cut at 255, with a blank-S-T at each place
// around the cut: wholly before it, across it (which marks neither piece),
// and wholly after it.
TEST(RunView, MarksAroundTheCutOfALongLine) {
  for (std::size_t length = 253; length <= 257; ++length) {
    for (std::size_t blank = 250; blank + 3 <= length; ++blank) {
      for (const std::string end : {"\r\n", "\n", "\r\r\n", ""}) {
        const std::string file = testkit::lines_with_blank_st_at(length, blank, end);
        expect_runs_are_pieces(file,
                               "line " + std::to_string(length) + " blank at " + std::to_string(blank) + " end " + end);
      }
    }
  }
}

// Any mix of the bytes that matter, with long lines too, at sizes around the
// borders.
TEST(RunView, WholePiecesForAnyText) {
  std::mt19937 random(2612);
  const char alphabet[] = {'\r', '\n', '\x1a', 'a', ' ', 's', 'T', '\0'};
  for (int round = 0; round < 300; ++round) {
    std::size_t size = random() % 12000;
    if (round % 4 == 0) size = 4094 + random() % 5;
    const unsigned sparse = 2 + random() % 60;  // from many line ends to lines longer than a piece
    std::string file(size, 'a');
    for (auto& c : file) c = random() % sparse == 0 ? alphabet[random() % sizeof alphabet] : 'a';
    expect_runs_are_pieces(file, "round " + std::to_string(round));
  }
}

}  // namespace
