// LineReader on any file, any buffer capacity from 2 to 300, and reads of
// any size: the pieces, joined, are the whole-file text rules. The piece
// view, at the same capacity (at most its own largest), gives the pieces of
// the plain split, in each of which the start-line side's look at the held
// text finds a blank-S-T by the plain rule. Runs of whole pieces up to the
// next such place, and pieces, read as the rewrite reads them, from a file
// and from a device, are read_line()'s pieces with its read calls.
//   byte 0: capacity; byte 1: seed of the read sizes (0: whole blocks); rest: the file
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "line_reader.h"
#include "memory_file_system.h"
#include "view_check.h"
#include "start_line.h"
#include "text_reference.h"

namespace {

struct Seen {
  std::vector<std::string> pieces;
  std::vector<bool> ended;
  int empty_reads = 0;
};

Seen read_all(std::size_t capacity, bool view) {
  cmdmute::LineReader reader;
  FUZZ_CHECK(reader.open("f.cmd"));
  std::vector<char> buffer(capacity + 8);
  cmdmute::StartLines start_lines;
  Seen seen;
  while (!reader.at_end() && !reader.failed()) {
    std::memset(buffer.data(), 0x5a, buffer.size());
    std::string piece;
    bool got = false;
    if (view) {
      cmdmute::LineReader::PieceView v;
      got = reader.view_line(capacity, &v);
      if (got) {
        piece.assign(v.text, v.length);
        FUZZ_CHECK(start_lines.may_contain(reader.buffered(), v) == testkit::contains_blank_st(piece));
      }
    } else {
      std::size_t length = 0;
      got = reader.read_line(buffer.data(), capacity, &length);
      if (got) {
        FUZZ_CHECK(buffer[length] == '\0');
        piece.assign(buffer.data(), length);
      }
    }
    if (!got) {
      ++seen.empty_reads;
      FUZZ_CHECK(seen.empty_reads == 1);
      for (const char c : buffer) FUZZ_CHECK(c == 0x5a);  // untouched
      continue;
    }
    FUZZ_CHECK(seen.empty_reads == 0);
    FUZZ_CHECK(piece.size() >= 1 && piece.size() <= capacity - 1);
    seen.pieces.push_back(piece);
    seen.ended.push_back(reader.at_end());
  }
  FUZZ_CHECK(!reader.failed());
  FUZZ_CHECK(reader.close() == 0);
  return seen;
}

void check_pieces(const Seen& seen, const std::string& file, std::size_t capacity) {
  std::string joined;
  for (const auto& piece : seen.pieces) joined += piece;
  FUZZ_CHECK(joined == testkit::file_text(file));
  for (std::size_t i = 0; i < seen.pieces.size(); ++i) {
    const std::string& piece = seen.pieces[i];
    const bool last = i + 1 == seen.pieces.size();
    // A piece ends after an LF, or is cut at capacity, or is the text's end.
    const std::size_t lf = piece.find('\n');
    FUZZ_CHECK(lf == std::string::npos || lf == piece.size() - 1);
    FUZZ_CHECK(lf != std::string::npos || piece.size() == capacity - 1 || last);
    // The indication comes only with the read that finds the text exhausted.
    if (!last) FUZZ_CHECK(!seen.ended[i]);
    if (last && lf != std::string::npos) FUZZ_CHECK(!seen.ended[i] && seen.empty_reads == 1);
    if (last && lf == std::string::npos && piece.size() < capacity - 1) FUZZ_CHECK(seen.ended[i]);
  }
  if (seen.pieces.empty()) FUZZ_CHECK(seen.empty_reads == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = 2 + data[0] % 299;
  testkit::MemoryFiles memory;
  memory.read_seed = data[1];
  const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
  memory.files["f.cmd"] = file;
  testkit::UseMemoryFiles use(memory);

  const Seen copied = read_all(capacity, false);
  check_pieces(copied, file, capacity);
  const std::size_t view_capacity =
      capacity < cmdmute::LineReader::kViewCapacity ? capacity : cmdmute::LineReader::kViewCapacity;
  const Seen viewed = read_all(view_capacity, true);
  check_pieces(viewed, file, view_capacity);
  if (view_capacity == capacity) {
    FUZZ_CHECK(viewed.pieces == copied.pieces);
    FUZZ_CHECK(viewed.ended == copied.ended);
  }
  for (const bool device : {false, true}) {
    memory.devices = device;
    FUZZ_CHECK(testkit::compare_views(memory, "f.cmd").empty());
  }
  return 0;
}
