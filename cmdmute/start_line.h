// Which line pieces start one of the two services, and which already contain
// the comment keyword. Both look at every byte of the piece, NULs included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_reader.h"

namespace cmdmute {

// "ZANDOR START", "zandor start", "KELVA START" or "kelva start", exactly
// so and anywhere in the piece.
bool contains_start_command(const char* piece, std::size_t length);

// "REM" in capitals, anywhere in the piece.
bool contains_rem(const char* piece, std::size_t length);

// The start lines among the pieces of a reader, asked about in the order it
// hands them out. Every start command contains a blank followed by S and T, in
// either case: the text the reader keeps is swept for such places once each
// time it changes, and only a piece that contains one wholly is searched.
class StartLines {
 public:
  // A piece that contains a start command and no REM.
  bool is_start_line(const LineReader::BufferedText& text, const LineReader::PieceView& piece) {
    return may_contain(text, piece) && contains_start_command(piece.text, piece.length) &&
           !contains_rem(piece.text, piece.length);
  }

  // Where the first place from the buffered text's next piece on lies in its
  // area; past any piece where there is none.
  std::size_t next_place(const LineReader::BufferedText& text) {
    if (text.fill != fill_) sweep(text.area, text.begin, text.end, text.fill);
    while (places_[next_] < text.next) ++next_;
    return places_[next_];
  }

  // Whether the piece, which lies in `text`, contains a blank followed by S
  // and T.
  bool may_contain(const LineReader::BufferedText& text, const LineReader::PieceView& piece) {
    if (text.fill != fill_) sweep(text.area, text.begin, text.end, text.fill);
    const auto begin = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(piece.text) - text.area);
    while (places_[next_] < begin) ++next_;
    return std::size_t{places_[next_]} + 2 < begin + piece.length;
  }

 private:
  void sweep(const unsigned char* area, std::size_t begin, std::size_t end, std::uint32_t fill);

  // No two places overlap, as each begins with a blank and S follows it.
  static constexpr std::size_t kMostPlaces = LineReader::kHeldEnd / 3 + 1;

  std::uint32_t fill_ = 0;
  std::size_t next_ = 0;
  // The places in the buffered text, in order, then one past any piece.
  std::uint16_t places_[kMostPlaces + 1] = {LineReader::kHeldEnd};
};

}  // namespace cmdmute
