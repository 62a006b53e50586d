// The rewrite of a command file's text as it comes, a block at a time: each
// line is cut into pieces of at most 255 bytes (a CR LF pair counting as
// one), a piece that holds a start command and no "REM" goes out behind
// "REM ", an LF that no CR precedes goes out as CR LF, and every other
// byte as it is.
#pragma once

#include <cstddef>

#include "block_marks.h"
#include "line_reader.h"
#include "line_writer.h"

namespace cmdmute {

class BlockRewrite {
 public:
  static constexpr std::size_t kPiece = 255;

  explicit BlockRewrite(LineWriter* writer) : writer_(writer), scan_(hit_scan()) {}

  // Writes out what the text settles; `*keep` receives how many of its last
  // bytes must come again in front of the next text (at most
  // LineReader::kMostKept; none after the last). False once a write fails.
  bool take(const LineReader::Text& text, std::size_t* keep);

 private:
  LineWriter* writer_;
  HitScan scan_;
  // Where a piece begins in the next text: the pieces of its first line
  // begin there and every kPiece bytes after, until its first LF.
  std::size_t piece_ = 0;
};

}  // namespace cmdmute
