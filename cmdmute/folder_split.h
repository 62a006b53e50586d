// A name cut into its folder and its last part, as the host reads names.
#pragma once

#include <cstddef>

#include "file_name.h"

namespace cmdmute {

struct FolderSplit {
  char folder[kNameCapacity];  // "." where the name has none
  const char* entry;           // points into the name that was cut
};

// False where the name has no last part (it ends with a separator).
bool split_folder(const char* name, FolderSplit* out);

}  // namespace cmdmute
