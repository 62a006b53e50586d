// POSIX host of the file helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files.h"

namespace testkit {

namespace fsys = std::filesystem;

TempDir::TempDir(const char* base) {
  std::string root = base != nullptr ? base : fsys::temp_directory_path().string();
  std::string pattern = root + "/cmdkit-test-XXXXXX";
  // mkdtemp writes the name it chose over the six X, so it needs a writable string, which then
  // holds the folder's real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700, and chmod, unlike mkdir, is not narrowed by the
  // umask.
  chmod(path_.c_str(), 0777);  // unprivileged runs work here too
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "/" + name; }

TempDir::~TempDir() {
  std::error_code ignored;
  // Permissions a test took away must not stop the clean-up.
  for (auto it = fsys::recursive_directory_iterator(path_, ignored); it != fsys::recursive_directory_iterator();
       it.increment(ignored)) {
    // This runs before the increment that descends into the folder, so the folder can be read by
    // then. Links are left out because chmod follows them and would change a folder outside this
    // one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
  }
  fsys::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, where stat would fail on a missing target.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace testkit
