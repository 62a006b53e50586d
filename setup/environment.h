// Looking up a variable in setup's environment.
#pragma once

namespace setup {

// The value of the first string of `environment` that is `name`, an equals
// sign and a value; null when there is none. Whether the name matches in any
// case is the host's rule (host::name_matches).
const char* find_variable(const char* const* environment, const char* name);

}  // namespace setup
