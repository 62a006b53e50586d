// Windows host of the file helpers.
#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "files.h"

namespace testkit {

namespace fsys = std::filesystem;

namespace {

// Reads the calling thread's last error, so it must come right after the call that failed.
std::string last_error(const std::string& what) { return what + " failed, error " + std::to_string(GetLastError()); }

// Clears READONLY below `path`, which tests set and which would stop the clean-up.
void clear_read_only(const std::string& path) {
  std::error_code ignored;
  for (auto it = fsys::recursive_directory_iterator(path, ignored); it != fsys::recursive_directory_iterator();
       it.increment(ignored)) {
    // NORMAL replaces the whole attribute set, so hidden and system marks go as well. The folder
    // `path` itself is not visited.
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace

TempDir::TempDir(const char* base) {
  std::string root;
  if (base != nullptr) {
    root = base;
  } else {
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    // A length of 0 is a failure; one above MAX_PATH is the size needed, with no usable path in
    // the buffer.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error(last_error("GetTempPathA"));
    root.assign(temp, length);
  }
  // Adds a separator only if the base lacks one, so "C:\t" and "C:\t\" lead to the same place.
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Process 1234 at tick 5678901 gets "cmdkit-test-1234-78901-0" first. The counter is shared by
    // all objects and grows with every try, so a retry has a new name.
    const std::string candidate = root + "cmdkit-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount() % 100000) + "-" + std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a taken name is worth another try; other errors would repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error(last_error("CreateDirectoryA"));
  }
  throw std::runtime_error("no free name for a test folder");
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "\\" + name; }

TempDir::~TempDir() {
  // Must come before remove_all, whose errors are ignored: read-only files would otherwise stay
  // behind silently.
  clear_read_only(path_);
  std::error_code ignored;
  fsys::remove_all(path_, ignored);
}

// Sharing everything, delete too, as a reader must that would read a file
// while a run holds it: the run's own handles keep deleters out, and a
// reader that shares no deleting is then refused.
std::string read_file(const std::string& path) {
  // The wide call, which takes a "\\?\" name past MAX_PATH.
  std::wstring wide(path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  const HANDLE in =
      length <= 0 ? INVALID_HANDLE_VALUE
                  : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path);
  std::string bytes;
  static char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      CloseHandle(in);
      throw std::runtime_error("cannot read " + path);
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CloseHandle(in);
  return bytes;
}

bool exists(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // A dangling link has no attributes of its own to give, but has an entry.
  WIN32_FIND_DATAA found;
  // Finds the directory entry by name; the search handle is closed with FindClose.
  const HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace testkit
