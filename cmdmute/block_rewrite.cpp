#include "block_rewrite.h"

#include <cstring>

#include "start_line.h"

namespace cmdmute {

namespace {

constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kEndMark = 0x1A;
constexpr char kPrefix[] = "REM ";

// Where the line that holds text[at] begins, as far as `from` on: after
// the last LF of text[from, at), else `from`.
std::size_t line_from(const unsigned char* text, std::size_t from, std::size_t at) {
  while (at > from && text[at - 1] != kLF) --at;
  return at;
}

// The piece that holds text[at], in a line whose pieces begin at `line`
// and every kPiece bytes after.
std::size_t piece_of(std::size_t line, std::size_t at) {
  return line + (at - line) / BlockRewrite::kPiece * BlockRewrite::kPiece;
}

}  // namespace

// Only the marked bytes are looked at one by one. The text before a piece
// that may need "REM " waits until that piece is known whole: it ends after
// the first LF within kPiece bytes of its start, and otherwise kPiece bytes
// on. (A line of kPiece bytes and CR LF, one piece by the rule, is cut
// before its LF here: the piece that holds a start command, and so where
// "REM " goes, is the same.) A piece that the text cannot show
// whole comes again in front of the next one, as does a final 0x1A, which
// is dropped where it ends the file.
bool BlockRewrite::take(const LineReader::Text& text, std::size_t* keep) {
  const unsigned char* const t = text.bytes;
  const std::size_t n = text.length;
  std::size_t out = 0;        // what lies before has been written
  std::size_t known = piece_;  // a piece begins here, none of its bytes looked at
  std::size_t unsettled = n;  // the first piece that waits for the next text
  std::size_t at = 0;
  while ((at = scan_(t, at, n)) < n) {
    if (t[at] == kLF) {
      // An LF that no CR precedes.
      if (!writer_->put(t + out, at - out) || !writer_->put("\r", 1)) return false;
      out = at;
      known = ++at;
      continue;
    }
    if (at < known) {  // a blank whose S and T lie in the next piece
      ++at;
      continue;
    }
    const std::size_t begin = piece_of(line_from(t, known, at), at);
    const std::size_t reach = begin + kPiece < n ? begin + kPiece : n;
    const void* const lf = std::memchr(t + at, kLF, reach - at);
    std::size_t end = begin + kPiece;
    if (lf != nullptr) {
      end = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - t) + 1;
    } else if (begin + kPiece > n) {
      if (!text.last) {
        unsettled = begin;
        break;
      }
      end = n;
    }
    // Each place of the piece is looked at where it stands.
    const auto* const piece = reinterpret_cast<const char*>(t + begin);
    bool start = false;
    for (std::size_t place = at; place < end && t[place] != kLF; place = scan_(t, place + 1, end)) {
      if (command_at(piece, end - begin, place - begin)) {
        start = true;
        break;
      }
    }
    if (start && !contains_rem(piece, end - begin)) {
      if (!writer_->put(t + out, begin - out) || !writer_->put(kPrefix, sizeof kPrefix - 1)) return false;
      out = begin;
    }
    known = end;
    // The piece's last byte may be an LF that no CR precedes.
    at = end - 1 > at ? end - 1 : at + 1;
  }
  if (text.last) {
    *keep = 0;
    piece_ = 0;
    return writer_->put(t + out, n - out);
  }
  // After the last LF, the pieces that the text holds whole are settled.
  if (unsettled == n) unsettled = piece_of(line_from(t, known, n), n);
  std::size_t cut = unsettled;
  if (cut == n && n > out && t[n - 1] == kEndMark) cut = n - 1;
  if (cut < out) cut = out;
  *keep = n - cut;
  piece_ = unsettled - cut;
  return writer_->put(t + out, cut - out);
}

}  // namespace cmdmute
