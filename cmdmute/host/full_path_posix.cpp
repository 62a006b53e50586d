#include "full_path_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace cmdmute::host {

namespace {

// The most parts a name below the name capacity can have.
constexpr std::size_t kNameParts = 4096;

// Appends one component to the path in `out` (length `*used`), folding "."
// and "..". False when it does not fit.
bool append_component(char* out, std::size_t* used, std::size_t limit, const char* part, std::size_t length) {
  if (length == 0 || (length == 1 && part[0] == '.')) return true;
  if (length == 2 && part[0] == '.' && part[1] == '.') {
    while (*used > 0 && out[*used - 1] != '/') --*used;
    if (*used > 0) --*used;  // the slash before the dropped component
    return true;
  }
  if (*used + 1 + length >= limit) return false;
  out[(*used)++] = '/';
  std::memcpy(out + *used, part, length);
  *used += length;
  return true;
}

bool append_path(char* out, std::size_t* used, std::size_t limit, const char* path) {
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    if (!append_component(out, used, limit, start, static_cast<std::size_t>(p - start))) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The length of the name under which `parent` holds the folder `child`, or
// 0. The entry's inode number says where to look; a folder that another
// file system is mounted on shows another one, so that every folder is
// looked at where none matched.
std::size_t entry_length(int parent, const struct stat& child) {
  alignas(8) static char entries[8192];
  for (int pass = 0; pass < 2; ++pass) {
    const bool every = pass == 1;
    if (lseek(parent, 0, SEEK_SET) != 0) return 0;
    for (;;) {
      const ssize_t got = getdents64(parent, entries, sizeof entries);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!every && entry->d_ino != child.st_ino) continue;
        if (every && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, child)) return std::strlen(name);
      }
    }
  }
  return 0;
}

}  // namespace

std::size_t posix_deep_full_path_length(const char* name, std::size_t limit) {
  // What the name adds below the folder it climbs to, and how many of the
  // current folder's parts it climbs out of.
  std::size_t parts[kNameParts];
  std::size_t depth = 0;
  std::size_t climb = 0;
  for (const char* p = name; *p != '\0';) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    const auto length = static_cast<std::size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      if (depth > 0) {
        --depth;
      } else {
        ++climb;
      }
      continue;
    }
    if (depth == kNameParts) return 0;
    parts[depth++] = length;
  }
  std::size_t below = 0;
  for (std::size_t i = 0; i < depth; ++i) below += 1 + parts[i];

  // Up from the current folder to the root: the first `climb` parts met are
  // the ones the name leaves; the rest must fit with what it adds.
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return 0;
  std::size_t kept = 0;
  std::size_t met = 0;
  bool whole = false;
  for (;;) {
    struct stat child;
    struct stat up;
    const int parent = openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool looked = parent >= 0 && fstat(here, &child) == 0 && fstat(parent, &up) == 0;
    close(here);
    here = parent;
    if (!looked) break;
    if (same_file(child, up)) {
      whole = true;  // the root
      break;
    }
    const std::size_t length = entry_length(parent, child);
    if (length == 0) break;
    if (met++ >= climb) kept += 1 + length;
    if (kept + below >= limit) break;
  }
  if (here >= 0) close(here);
  const std::size_t full = kept + below;
  if (!whole || full >= limit) return 0;
  return full == 0 ? 1 : full;  // the root alone is "/"
}

std::size_t posix_full_path_length(const char* directory, const char* name, std::size_t limit) {
  char full[8192];
  if (limit > sizeof full) limit = sizeof full;
  std::size_t used = 0;
  if (name[0] != '/' && !append_path(full, &used, limit, directory)) return 0;
  if (!append_path(full, &used, limit, name)) return 0;
  return used == 0 ? 1 : used;  // the root alone is "/"
}

}  // namespace cmdmute::host
