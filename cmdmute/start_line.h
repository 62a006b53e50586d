// Which line pieces start one of the two services, and which already hold
// the comment keyword. Both look at every byte of the piece, NULs included.
#pragma once

#include <cstddef>

namespace cmdmute {

// "ZANDOR START", "zandor start", "KELVA START" or "kelva start", exactly
// so and anywhere in the piece.
bool holds_start_command(const char* piece, std::size_t length);

// "REM" in capitals, anywhere in the piece.
bool holds_rem(const char* piece, std::size_t length);

}  // namespace cmdmute
