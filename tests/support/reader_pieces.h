// Reading a whole file piece by piece, as the rewrite does, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_reader.h"

namespace testkit {

struct Piece {
  std::string bytes;
  bool at_end_after;
};

// Reads the whole file the way the rewrite does, noting each piece and the
// end-of-file indication right after it.
inline std::vector<Piece> read_pieces(cmdmute::LineReader& reader, std::size_t capacity, int* empty_reads = nullptr) {
  std::vector<Piece> pieces;
  std::vector<char> buffer(capacity + 1, '#');
  int empties = 0;
  while (!reader.at_end() && !reader.failed()) {
    std::size_t length = 0;
    if (reader.read_line(buffer.data(), capacity, &length)) {
      EXPECT_EQ(buffer[length], '\0');
      EXPECT_LE(length, capacity - 1);
      pieces.push_back({std::string(buffer.data(), length), reader.at_end()});
    } else {
      ++empties;
      if (empties > 1) break;  // a second empty read would loop forever
    }
  }
  if (empty_reads != nullptr) *empty_reads = empties;
  return pieces;
}

inline std::vector<std::string> texts(const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) out.push_back(piece.bytes);
  return out;
}

// Forty lines of `length` bytes ending in `end`, with a blank-S-T at
// `blank`, and a short line before every third: long lines cut at 255
// with the place before, across or after the cut.
inline std::string lines_with_blank_st_at(std::size_t length, std::size_t blank, const std::string& end) {
  std::string file;
  for (int i = 0; i < 40; ++i) {
    std::string line(length, 'y');
    line.replace(blank, 3, " St");
    file += (i % 3 == 0 ? "short line\r\n" : "") + line + end;
  }
  return file;
}

}  // namespace testkit
