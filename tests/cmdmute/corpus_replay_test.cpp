// The fuzzers' seed corpus of the whole rewrite, replayed on every host: the
// run on the in-memory file system gives the plain rewrite, byte for byte.
//   corpus file: byte 0 the seed of the read sizes, the rest the command file
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "memory_file_system.h"
#include "run_in_process.h"
#include "files.h"
#include "text_reference.h"

namespace {

TEST(RewriteCorpus, EveryFileGivesThePlainRewrite) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(REWRITE_CORPUS)) {
    const std::string bytes = testkit::read_file(entry.path().string());
    if (bytes.empty()) continue;
    testkit::MemoryFiles memory;
    memory.read_seed = static_cast<unsigned char>(bytes[0]);
    const std::string file = bytes.substr(1);
    memory.files["a.cmd"] = file;
    const int status = testkit::run_in_process("a.cmd", memory);
    const std::string what = entry.path().filename().string();
    EXPECT_EQ(status, 0) << what;
    EXPECT_EQ(memory.files.count("tmp.cmd"), 0u) << what;
    EXPECT_EQ(memory.files["a.cmd"], testkit::rewrite_file(file)) << what;
    ++files;
  }
  EXPECT_GT(files, 0) << "no corpus found";
}

}  // namespace
