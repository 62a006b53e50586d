// LineWriter on any sequence of texts, every other one as a reader's run:
// the file and its write calls are the plain write-out rule's.
//   byte 0: the byte that separates the texts; rest: the texts
#include <cstdint>
#include <string>

#include "check.h"
#include "line_writer.h"
#include "memory_file_system.h"
#include "run_check.h"
#include "text_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char separator = static_cast<char>(data[0]);
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzzkit::MemoryFiles memory;
  fuzzkit::UseMemoryFiles use(memory);

  cmdmute::LineWriter writer;
  FUZZ_CHECK(writer.create("out.cmd"));
  std::string all;
  std::size_t at = 0;
  std::size_t index = 0;
  while (at <= input.size()) {
    std::size_t end = input.find(separator, at);
    if (end == std::string::npos) end = input.size();
    const std::string text = input.substr(at, end - at);
    // Every other text goes in as a reader's run, whose CR LF pairs stand for LFs.
    if (index++ % 2 == 1) {
      FUZZ_CHECK(writer.write_run({text.data(), text.size()}) == static_cast<long>(text.size()));
      all += runcheck::as_pieces(text);
    } else {
      FUZZ_CHECK(writer.write_text(text.data(), text.size()) == static_cast<long>(text.size()));
      all += text;
    }
    at = end + 1;
  }
  FUZZ_CHECK(writer.close() == 0);
  FUZZ_CHECK(memory.files["out.cmd"] == textref::disk_bytes(all));
  FUZZ_CHECK(memory.write_sizes == textref::write_calls(all));
  // The buffer goes out each time it is full, and once more at close.
  const std::size_t write_outs =
      all.empty() ? 0 : (all.size() + cmdmute::LineWriter::kBufferSize - 1) / cmdmute::LineWriter::kBufferSize;
  FUZZ_CHECK(memory.write_sizes.size() <= 2 * write_outs);
  for (const std::size_t call : memory.write_sizes) FUZZ_CHECK(call <= 2 * cmdmute::LineWriter::kBufferSize);
  return 0;
}
