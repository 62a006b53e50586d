// Reading a whole file block by block, as the rewrite does, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "line_reader.h"

namespace testkit {

// The whole text, each time with the last `keep` bytes of a text asked for
// again (at least a final 0x1A); each text is checked to start with them, after the byte before.
inline std::string read_text(cmdmute::LineReader& reader, std::size_t keep = 0) {
  std::string all;
  std::string pending;  // the bytes kept, which come again
  std::size_t kept = 0;
  for (;;) {
    cmdmute::LineReader::Text text;
    if (!reader.next(kept, &text)) {
      ADD_FAILURE() << "the reader failed";
      return all;
    }
    const std::string bytes(reinterpret_cast<const char*>(text.bytes), text.length);
    EXPECT_EQ(bytes.substr(0, kept), pending.substr(0, text.length));
    EXPECT_EQ(static_cast<char>(text.bytes[-1]), all.empty() ? '\0' : all.back());
    if (text.last) return all + bytes;
    // A final 0x1A is kept, as the rewrite keeps it, to be dropped where it ends the file.
    const std::size_t least = text.length > 0 && text.bytes[text.length - 1] == 0x1a ? 1 : 0;
    kept = keep > least ? keep : least;
    if (kept > text.length) kept = text.length;
    all += bytes.substr(0, text.length - kept);
    pending = bytes.substr(text.length - kept);
  }
}

}  // namespace testkit
