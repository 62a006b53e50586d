// LineReader on any file, any buffer capacity from 2 to 300, and reads of
// any size: the pieces, joined, are the whole-file text rules.
//   byte 0: capacity; byte 1: seed of the read sizes (0: whole blocks); rest: the file
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "line_reader.h"
#include "memory_file_system.h"
#include "text_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = 2 + data[0] % 299;
  fuzzkit::MemoryFiles memory;
  memory.read_seed = data[1];
  const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
  memory.files["f.cmd"] = file;
  fuzzkit::UseMemoryFiles use(memory);

  cmdmute::LineReader reader;
  FUZZ_CHECK(reader.open("f.cmd"));
  std::vector<char> buffer(capacity + 8);
  std::string joined;
  std::vector<std::string> pieces;
  std::vector<bool> ended;
  int empty_reads = 0;
  while (!reader.at_end() && !reader.failed()) {
    std::memset(buffer.data(), 0x5a, buffer.size());
    std::size_t length = 0;
    if (!reader.read_line(buffer.data(), capacity, &length)) {
      ++empty_reads;
      FUZZ_CHECK(empty_reads == 1);
      for (const char c : buffer) FUZZ_CHECK(c == 0x5a);  // untouched
      continue;
    }
    FUZZ_CHECK(empty_reads == 0);
    FUZZ_CHECK(length >= 1 && length <= capacity - 1);
    FUZZ_CHECK(buffer[length] == '\0');
    pieces.emplace_back(buffer.data(), length);
    ended.push_back(reader.at_end());
    joined += pieces.back();
  }
  FUZZ_CHECK(!reader.failed());
  FUZZ_CHECK(joined == textref::file_text(file));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const bool last = i + 1 == pieces.size();
    // A piece ends after an LF, or is cut at capacity, or is the text's end.
    const std::size_t lf = piece.find('\n');
    FUZZ_CHECK(lf == std::string::npos || lf == piece.size() - 1);
    FUZZ_CHECK(lf != std::string::npos || piece.size() == capacity - 1 || last);
    // The indication comes only with the read that finds the text exhausted.
    if (!last) FUZZ_CHECK(!ended[i]);
    if (last && lf != std::string::npos) FUZZ_CHECK(!ended[i] && empty_reads == 1);
    if (last && lf == std::string::npos && piece.size() < capacity - 1) FUZZ_CHECK(ended[i]);
  }
  if (pieces.empty()) FUZZ_CHECK(empty_reads == 1);
  FUZZ_CHECK(reader.close() == 0);
  return 0;
}
