// The fuzzers' seed corpus of the whole rewrite, replayed on every host: the
// run on the in-memory file system gives the plain rewrite, byte for byte.
//   corpus file: byte 0 the seed of the read sizes, the rest the command file
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "memory_file_system.h"
#include "rewrite.h"
#include "temp_dir.h"
#include "text_reference.h"

namespace {

TEST(RewriteCorpus, EveryFileGivesThePlainRewrite) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(REWRITE_CORPUS)) {
    const std::string bytes = testkit::read_file(entry.path().string());
    if (bytes.empty()) continue;
    fuzzkit::MemoryFiles memory;
    memory.read_seed = static_cast<unsigned char>(bytes[0]);
    const std::string file = bytes.substr(1);
    memory.files["a.cmd"] = file;
    int status = -2;
    {
      fuzzkit::UseMemoryFiles use(memory);
      char program[] = "cmdmute";
      char name[] = "a.cmd";
      char* argv[] = {program, name, nullptr};
      status = cmdmute::main_routine(2, argv);
    }
    const std::string what = entry.path().filename().string();
    EXPECT_EQ(status, 0) << what;
    EXPECT_EQ(memory.files.count("tmp.cmd"), 0u) << what;
    EXPECT_EQ(memory.files["a.cmd"], textref::rewrite_file(file)) << what;
    ++files;
  }
  EXPECT_GT(files, 0) << "no corpus found";
}

}  // namespace
