// The whole run on any command file: the result is the plain rewrite, in
// whole blocks and then the rest.
//   byte 0: seed of the read sizes (0: whole blocks); rest: the command file
#include <cstdint>
#include <string>

#include "block_size.h"
#include "check.h"
#include "memory_file_system.h"
#include "run_in_process.h"
#include "text_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  testkit::MemoryFiles memory;
  memory.read_seed = data[0];
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  memory.files["a.cmd"] = file;
  FUZZ_CHECK(testkit::run_in_process("a.cmd", memory) == 0);
  FUZZ_CHECK(memory.files.count("tmp.cmd") == 0);
  FUZZ_CHECK(memory.files["a.cmd"] == testkit::rewrite_file(file));
  // Every write but the last is a whole block.
  FUZZ_CHECK(memory.write_sizes == testkit::write_calls(memory.files["a.cmd"].size(), cmdmute::kBlockSize));
  return 0;
}
