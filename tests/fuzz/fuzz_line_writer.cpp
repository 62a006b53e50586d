// LineWriter on any sequence of byte strings: the file is the strings
// joined, in blocks of one size and then the rest.
//   byte 0: the byte that separates the strings; rest: the strings
#include <cstdint>
#include <string>

#include "check.h"
#include "line_writer.h"
#include "memory_file_system.h"
#include "text_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char separator = static_cast<char>(data[0]);
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  testkit::MemoryFiles memory;
  testkit::UseMemoryFiles use(memory);
  cmdmute::LineWriter::Block writer_block;
  cmdmute::LineWriter writer(writer_block);
  FUZZ_CHECK(writer.create("out.cmd"));
  std::string all;
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find(separator, at);
    if (end == std::string::npos) end = input.size();
    // A separator run repeats the string before it, so that blocks fill.
    std::string bytes = input.substr(at, end - at);
    while (end + 1 < input.size() && input[end + 1] == separator && bytes.size() < 4 * cmdmute::kBlockSize) {
      bytes += bytes + "x";
      ++end;
    }
    FUZZ_CHECK(writer.put(bytes.data(), bytes.size()));
    all += bytes;
    at = end + 1;
  }
  FUZZ_CHECK(writer.close() == 0);
  FUZZ_CHECK(memory.files["out.cmd"] == all);
  FUZZ_CHECK(memory.write_sizes == testkit::write_calls(all.size(), cmdmute::kBlockSize));
  return 0;
}
