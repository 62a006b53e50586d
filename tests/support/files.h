// Test helpers: a folder of one's own, files as bytes, and moving into a
// folder. files.cpp is the same on every host; files_posix.cpp and
// files_win.cpp contain what differs.
#pragma once

#include <string>
#include <vector>

namespace testkit {
class TempDir {
 public:
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A name inside, joined with the host's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Anything under that name, a dangling link too.
bool exists(const std::string& path);
// The names in a folder, sorted, each as "NAME=BYTES" ("NAME=/" for a
// folder): what a test compares before and after another program acted.
std::vector<std::string> contents(const std::string& folder);

// Moves into a folder for its own lifetime.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& path);
  ~ChangeDir();

 private:
  std::string previous_;
};

}  // namespace testkit
