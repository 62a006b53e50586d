// Reads a text file in the CR LF convention as line pieces in the LF one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_marks.h"
#include "crlf_text.h"
#include "host/host.h"

namespace cmdmute {

class LineReader {
 public:
  static constexpr std::size_t kBlockSize = 4096;
  // The largest capacity that view_line() serves: pieces of up to 255 bytes.
  static constexpr std::size_t kViewCapacity = 256;
  // BufferedText::end is at most this.
  static constexpr std::size_t kHeldEnd = kViewCapacity + kBlockSize + 1;

  // A line piece where it lies in the reader, valid until the next call on it.
  struct PieceView {
    const char* text = nullptr;
    std::size_t length = 0;  // NUL bytes inside counted
  };

  // The text the reader keeps, for a caller that looks at it whole: the
  // pieces that view_line() hands out lie in [begin, end) of `area` (CR LF
  // pairs as the file has them, until a piece takes its pair), the next one
  // from `next` on, as long as `fill` stays the same; `fill` changes
  // whenever these bytes do.
  struct BufferedText {
    const unsigned char* area = nullptr;
    std::size_t begin = 0;
    std::size_t next = 0;
    std::size_t end = 0;
    std::uint32_t fill = 0;
  };

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens an existing file, whose name has passed the name rule, for
  // reading; while it is open no writer is admitted.
  bool open(const char* name);

  // Delivers the next line piece: at most capacity - 1 bytes, ending after the
  // first LF, then a NUL. False at the end of the text (buffer untouched) and
  // after a failure. `length`, where given, receives the piece's byte count,
  // which counts any NUL bytes inside it.
  bool read_line(char* buffer, std::size_t capacity, std::size_t* length = nullptr);

  // The piece that read_line() with the same capacity, at most
  // kViewCapacity, would deliver, seen where it lies instead of copied out
  // (no NUL follows it). False where read_line() would be.
  bool view_line(std::size_t capacity, PieceView* piece) {
    if (capacity < 2 || capacity > kViewCapacity) return false;
    std::size_t begin = 0;
    std::size_t length = 0;
    if (!take_piece(capacity - 1, &begin, &length)) return false;
    piece->text = reinterpret_cast<const char*>(text_ + begin);
    piece->length = length;
    return true;
  }

  BufferedText buffered() const { return {text_, kept_begin_, position_, end_, fill_}; }

  // The longest run of the pieces that view_line() with kViewCapacity would
  // hand out next, as far as the block contains them whole, ending before the
  // piece that contains the byte at `stop` of the buffered text's area. False, with
  // nothing taken, where that is the next piece or the block has no LF
  // from here on: view_line() takes that.
  bool view_run(std::size_t stop, CrLfText* run);

  bool at_end() const { return at_end_; }
  bool failed() const { return failed_; }

  // 0, or -1 when the file system refuses to close.
  int close();

  // What the open file is now, for the replace to compare with.
  bool describe(host::FileState* out) const;
  // A handle that keeps writers out of the file after close(), for as long
  // as the caller keeps it (none where the host cannot have one).
  host::Handle hold() const;

 private:
  // Room before the block for the start of a piece that the block before
  // could not finish; a whole number of mark words.
  static constexpr std::size_t kCarry = kViewCapacity;
  static constexpr std::size_t kPiece = kViewCapacity - 1;  // the longest piece that view_line() hands out
  static constexpr std::size_t kArea = kCarry + kBlockSize;
  static_assert(kHeldEnd == kArea + 1);
  static constexpr unsigned char kCR = 0x0D;
  static constexpr unsigned char kLF = 0x0A;

  // The next piece of at most `limit` bytes (limit < kCarry), as [*begin,
  // *begin + *length) of text_.
  bool take_piece(std::size_t limit, std::size_t* begin, std::size_t* length);
  // One byte further than the limit: the CR before an LF is not delivered.
  std::size_t window(std::size_t start, std::size_t limit) const {
    return start + limit + 1 < end_ ? start + limit + 1 : end_;
  }
  // The piece from `start` to the LF at `lf`, where it is no longer than `limit`.
  bool cut_at_lf(std::size_t start, std::size_t lf, std::size_t limit, std::size_t* begin, std::size_t* length) {
    const bool pair = lf > start && text_[lf - 1] == kCR;
    const std::size_t size = lf + 1 - start - (pair ? 1 : 0);
    if (size > limit) return false;
    if (pair) text_[lf - 1] = kLF;
    *begin = start;
    *length = size;
    position_ = lf + 1;
    return true;
  }
  bool fill_block();

  host::Handle file_ = host::kNoHandle;
  bool device_ = false;        // the first 0x1A ends the text
  bool device_ended_ = false;  // ... and has been seen
  bool at_end_ = false;
  bool failed_ = false;
  bool has_next_ = false;  // the byte read ahead, owed to the next block
  unsigned char next_ = 0;
  // The text not yet handed out is [position_, end_) of text_; it is made
  // empty when the reader fails or is closed, so that only take_piece()
  // need ask. The block read last starts at kCarry and may contain one byte
  // more than a block: the LF of a CR LF pair across its border.
  std::size_t position_ = kCarry;
  std::size_t end_ = kCarry;
  std::size_t kept_begin_ = kCarry;  // where the text kept since the last fill begins
  std::uint32_t fill_ = 0;
  unsigned char text_[kArea + kMarkWord] = {};  // the marking reads up to a word past the end
  // A word more than the area, for that one byte.
  std::uint64_t lf_marks_[kArea / kMarkWord + 1] = {};
};

}  // namespace cmdmute
