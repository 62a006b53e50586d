// Whole lines as a file in the CR LF convention contains them.
#pragma once

#include <cstddef>

namespace cmdmute {

// Lines one after another, each ended by an LF, as the file has them: a CR
// right before an LF belongs to that line end, and the text in the LF
// convention that they stand for has one byte less for it. The reader hands
// out unchanged lines so (LineReader::view_run) and the writer takes them so
// (LineWriter::write_run), so that they need not be taken apart between.
struct CrLfText {
  const char* bytes = nullptr;
  std::size_t length = 0;
};

}  // namespace cmdmute
