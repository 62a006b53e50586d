// The host-independent part of the test helpers.
#include "files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit {

namespace fsys = std::filesystem;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChangeDir::ChangeDir(const std::string& path) : previous_(fsys::current_path().string()) { fsys::current_path(path); }

ChangeDir::~ChangeDir() { fsys::current_path(previous_); }

}  // namespace testkit
