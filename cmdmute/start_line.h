// Which line pieces start one of the two services, and which already contain
// the comment keyword. Both look at every byte of the piece, NULs included.
#pragma once

#include <cstddef>

namespace cmdmute {

// "ZANDOR START", "zandor start", "KELVA START" or "kelva start", exactly
// so and anywhere in the piece.
bool contains_start_command(const char* piece, std::size_t length);

// Whether a start command of the piece has its blank at piece[blank].
bool command_at(const char* piece, std::size_t length, std::size_t blank);

// "REM" in capitals, anywhere in the piece.
bool contains_rem(const char* piece, std::size_t length);

}  // namespace cmdmute
