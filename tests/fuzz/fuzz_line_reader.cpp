// LineReader on any file, asked each time for any number of the last text's
// bytes again, with reads of any size: the texts, each after the bytes kept
// from the one before, are the file less a final 0x1A; a device's end at
// its first 0x1A.
//   byte 0: bytes kept; byte 1: seed of the read sizes (0: whole blocks); rest: the file
#include <cstdint>
#include <string>

#include "check.h"
#include "line_reader.h"
#include "memory_file_system.h"
#include "text_reference.h"

namespace {

std::string read_all(std::size_t keep) {
  cmdmute::LineReader::Block reader_block;
  cmdmute::LineReader reader(reader_block);
  FUZZ_CHECK(reader.open("f.cmd"));
  std::string all;
  std::string pending;  // the bytes kept, which come again
  std::size_t kept = 0;
  for (;;) {
    cmdmute::LineReader::Text text;
    FUZZ_CHECK(reader.next(kept, &text));
    const std::string bytes(reinterpret_cast<const char*>(text.bytes), text.length);
    FUZZ_CHECK(bytes.substr(0, kept) == pending.substr(0, text.length));
    FUZZ_CHECK(static_cast<char>(text.bytes[-1]) == (all.empty() ? '\0' : all.back()));
    if (text.last) return all + bytes;
    // A final 0x1A is kept, as the rewrite keeps it, to be dropped where it ends the file.
    const std::size_t least = text.length > 0 && text.bytes[text.length - 1] == 0x1a ? 1 : 0;
    kept = keep > least ? keep : least;
    if (kept > text.length) kept = text.length;
    all += bytes.substr(0, text.length - kept);
    pending = bytes.substr(text.length - kept);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t keep = data[0];  // at most 255, within what may be kept
  testkit::MemoryFiles memory;
  memory.read_seed = data[1];
  const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
  memory.files["f.cmd"] = file;
  testkit::UseMemoryFiles use(memory);
  FUZZ_CHECK(read_all(keep) == testkit::file_text_bytes(file));
  memory.devices = true;
  FUZZ_CHECK(read_all(keep) == file.substr(0, file.find('\x1a')));
  return 0;
}
