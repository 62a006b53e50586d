// The text rules written the plainest way, to check the real code against.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testkit {

// The text of a whole disk file: all but a final 0x1A.
inline std::string file_text_bytes(const std::string& bytes) {
  return !bytes.empty() && bytes.back() == '\x1a' ? bytes.substr(0, bytes.size() - 1) : bytes;
}

// That text in the LF convention: each CR LF pair made one LF.
inline std::string file_text(const std::string& bytes) {
  const std::string body = file_text_bytes(bytes);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  return out;
}

// What a writer puts on disk for a text: each LF as CR LF.
inline std::string disk_bytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// A blank followed by S and T, each in either case: what every start
// command contains.
inline bool contains_blank_st(const std::string& piece) {
  for (std::size_t i = 0; i + 2 < piece.size(); ++i) {
    if (piece[i] == ' ' && (piece[i + 1] | 0x20) == 's' && (piece[i + 2] | 0x20) == 't') return true;
  }
  return false;
}

// The rewrite of one line piece.
inline std::string rewrite_piece(const std::string& piece) {
  const bool start = contains(piece, "ZANDOR START") || contains(piece, "zandor start") ||
                     contains(piece, "KELVA START") || contains(piece, "kelva start");
  return start && !contains(piece, "REM") ? "REM " + piece : piece;
}

// The whole rewrite of a disk file as the text given to the writer: pieces
// of at most 255 bytes, cut after each LF, each rewritten.
inline std::string rewrite_text(const std::string& bytes) {
  const std::string text = file_text(bytes);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Looks no further than the piece can reach: a long line costs no more
    // than a short one.
    std::size_t end = at;
    while (end < text.size() && end - at < 255) {
      if (text[end++] == '\n') break;
    }
    out += rewrite_piece(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The whole rewrite of a disk file, written back.
inline std::string rewrite_file(const std::string& bytes) { return disk_bytes(rewrite_text(bytes)); }

// The write calls that put `disk` bytes on disk: blocks of `block` bytes,
// then the rest.
inline std::vector<std::size_t> write_calls(std::size_t disk, std::size_t block) {
  std::vector<std::size_t> calls(disk / block, block);
  if (disk % block != 0) calls.push_back(disk % block);
  return calls;
}

}  // namespace testkit
