#include "folder_split.h"

#include <cstring>

#include "host/host.h"

namespace cmdmute {

namespace {

bool is_separator(char c, bool drive_names) { return c == '/' || (drive_names && c == '\\'); }

}  // namespace

bool split_folder(const char* name, FolderSplit* out) {
  const bool drives = host::fs().drive_names;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length >= kNameCapacity) return false;
  // A drive of its own ("C:") is where the folder part may end too.
  const std::size_t start = drives && length >= 2 && name[1] == ':' ? 2 : 0;
  std::size_t cut = length;
  while (cut > start && !is_separator(name[cut - 1], drives)) --cut;
  out->entry = name + cut;
  if (*out->entry == '\0') return false;
  std::size_t folder = cut;
  // "dir/x": "dir"; "/x": "/"; "C:\x": "C:\"; "C:x": "C:"; "x": ".".
  if (folder > start + 1 && is_separator(name[folder - 1], drives)) --folder;
  if (folder == 0) {
    std::memcpy(out->folder, ".", 2);
    return true;
  }
  std::memcpy(out->folder, name, folder);
  out->folder[folder] = '\0';
  return true;
}

}  // namespace cmdmute
