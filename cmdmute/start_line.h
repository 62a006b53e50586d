// Which line pieces start one of the two services, and which already contain
// the comment keyword, NULs counting as any other byte.
#pragma once

#include <cstddef>

namespace cmdmute {

// Whether the piece holds "ZANDOR START", "zandor start", "KELVA START" or
// "kelva start", exactly so, with its blank at piece[at].
bool command_at(const char* piece, std::size_t length, std::size_t at);

// "REM" in capitals, anywhere in the piece.
bool contains_rem(const char* piece, std::size_t length);

}  // namespace cmdmute
