// The host-independent part of the test helpers.
#include "files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit {

namespace fsys = std::filesystem;

// Replaces whatever the file held before.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in error and the write keeps it so, which is why one check
  // covers both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> contents(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // With an error code a folder that cannot be opened gives the end iterator, hence an empty list.
  for (const auto& entry : fsys::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    found.push_back(name + "=" + (entry.is_directory(error) ? "/" : read_file(entry.path().string())));
  }
  // Folder iteration has no fixed order.
  std::sort(found.begin(), found.end());
  return found;
}

// The old folder is saved before the move, so a move that throws leaves nothing to undo.
ChangeDir::ChangeDir(const std::string& path) : previous_(fsys::current_path().string()) { fsys::current_path(path); }

ChangeDir::~ChangeDir() { fsys::current_path(previous_); }

}  // namespace testkit
