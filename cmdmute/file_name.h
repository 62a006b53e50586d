// The rule by which every file operation of cmdmute reads a name, so that
// the opening, the creation, the removal and the move all act on one file.
#pragma once

#include <cstddef>

namespace cmdmute {

// Names and their full paths stay below this many characters.
constexpr std::size_t kNameCapacity = 260;

// Copies `name` into `out` without its trailing white space (and without a
// single trailing backslash that follows neither a colon nor a backslash).
// False, with `out` unspecified, for a name that is empty or blank, begins
// with a comma, or is too long on its own or as a full path.
bool normalize_name(const char* name, char (&out)[kNameCapacity]);

}  // namespace cmdmute
