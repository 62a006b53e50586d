// An in-memory file system of one folder for the fuzzers and tests: fast,
// and able to hand out reads shorter than asked for, as pipes and some
// devices do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace testkit {

struct MemoryFiles {
  std::map<std::string, std::string> files;
  std::vector<std::size_t> write_sizes;  // every write call, in order
  std::uint32_t read_seed = 0;           // 0: reads take all they ask for
  std::vector<std::size_t> read_sizes;   // what every read call asked for, in order
  bool devices = false;                  // every file is a character device
};

// Puts the in-memory file system in place for the lifetime of the object.
class UseMemoryFiles {
 public:
  explicit UseMemoryFiles(MemoryFiles& files);
  ~UseMemoryFiles();
  UseMemoryFiles(const UseMemoryFiles&) = delete;
  UseMemoryFiles& operator=(const UseMemoryFiles&) = delete;

 private:
  const cmdmute::host::FileSystem* previous_;
};

}  // namespace testkit
