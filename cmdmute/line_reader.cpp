#include "line_reader.h"

#include <cstring>

#include "file_handle.h"

namespace cmdmute {

namespace {

constexpr unsigned char kEndMark = 0x1A;

}  // namespace

LineReader::~LineReader() {
  if (file_ != host::kNoHandle) close();
}

bool LineReader::open(const char* name) {
  if (file_ != host::kNoHandle || !open_by_name(&host::FileSystem::open_read, name, &file_)) return false;
  device_ = host::fs().is_device(file_);
  return true;
}

// Reads one block to kCarry on and sets end_. A CR or 0x1A at the block's
// end cannot be judged without the byte after it, so that byte is read ahead
// and carried. CR LF pairs inside the block stay as they are: a piece drops
// the CR before its LF when it is handed out.
bool LineReader::fill_block() {
  unsigned char* const block = text_ + kCarry;
  end_ = kCarry;
  if (device_ended_) {
    at_end_ = true;
    return false;
  }
  const host::FileSystem& fs = host::fs();
  std::size_t raw = 0;
  if (has_next_) {
    block[raw++] = next_;
    has_next_ = false;
  }
  const long got = fs.read(file_, block + raw, kBlockSize - raw);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  raw += static_cast<std::size_t>(got);
  if (raw == 0) {
    at_end_ = true;
    return false;
  }

  std::size_t length = raw;
  const unsigned char last = block[raw - 1];
  if (last == kCR || (last == kEndMark && !device_)) {
    unsigned char ahead = 0;
    const long more = fs.read(file_, &ahead, 1);
    if (more < 0) {
      failed_ = true;
      return false;
    }
    if (more == 1 && last == kCR && ahead == kLF) {
      block[length++] = kLF;  // the pair across the border stays together
    } else if (more == 1) {
      has_next_ = true;
      next_ = ahead;
    } else if (last == kEndMark) {
      --length;  // the file's last byte: the end-of-file mark
    }
  }
  if (device_) {
    const void* mark = std::memchr(block, kEndMark, length);
    if (mark != nullptr) {
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - block);
      device_ended_ = true;
      has_next_ = false;
    }
  }
  if (length == 0) {
    at_end_ = true;
    return false;
  }
  end_ = kCarry + length;
  return true;
}

bool LineReader::take_piece(std::size_t limit, std::size_t* begin, std::size_t* length) {
  if (failed_ || file_ == host::kNoHandle) return false;
  for (;;) {
    const std::size_t start = position_;
    const std::size_t reach = window(start, limit);
    const std::size_t lf = first_mark(lf_marks_, start, reach);
    if (lf < reach && cut_at_lf(start, lf, limit, begin, length)) return true;
    // No LF within reach: a full piece where the block has one. Its last
    // byte cannot be a CR that an LF follows, as the LF would be in reach:
    // one that follows a block's last CR is read ahead into the block.
    if (start + limit <= end_) {
      *begin = start;
      *length = limit;
      position_ = start + limit;
      return true;
    }
    // The rest is too short and has no LF: it goes in front of the next block.
    const std::size_t rest = end_ - start;
    std::memmove(text_ + kCarry - rest, text_ + start, rest);
    position_ = kCarry - rest;
    kept_begin_ = position_;
    ++fill_;
    const std::size_t first_word = position_ / kMarkWord;
    if (!fill_block()) {
      if (failed_) end_ = position_;
      if (failed_ || rest == 0) return false;
      mark_line_ends(text_ + first_word * kMarkWord, kCarry / kMarkWord - first_word, lf_marks_ + first_word);
      *begin = position_;
      *length = rest;  // the last line, without an LF
      position_ = kCarry;
      return true;
    }
    mark_line_ends(text_ + first_word * kMarkWord, (end_ + kMarkWord - 1) / kMarkWord - first_word,
                   lf_marks_ + first_word);
  }
}

// Pieces are cut after each LF and every kPiece bytes from a line's start,
// and no CR LF pair is cut.
bool LineReader::view_run(std::size_t stop, CrLfText* run) {
  const std::size_t start = position_;  // a piece starts here, a line may not
  const std::size_t last_lf = last_mark(lf_marks_, start, end_);
  if (last_lf == kNoMark) return false;
  std::size_t end = last_lf + 1;
  if (stop < end) {
    const std::size_t lf = last_mark(lf_marks_, start, stop);
    const std::size_t line = lf == kNoMark ? start : lf + 1;
    end = stop - (stop - line) % kPiece;
  }
  if (end <= start) return false;
  run->bytes = reinterpret_cast<const char*>(text_ + start);
  run->length = end - start;
  position_ = end;
  return true;
}

bool LineReader::read_line(char* buffer, std::size_t capacity, std::size_t* length) {
  if (failed_ || file_ == host::kNoHandle || capacity < 2) return false;
  const std::size_t limit = capacity - 1;
  std::size_t copied = 0;
  // A long capacity is served in pieces of the longest kind the block takes.
  for (;;) {
    const std::size_t want = limit - copied < kCarry - 1 ? limit - copied : kCarry - 1;
    std::size_t begin = 0;
    std::size_t size = 0;
    if (!take_piece(want, &begin, &size)) break;
    std::memcpy(buffer + copied, text_ + begin, size);
    copied += size;
    if (copied == limit || size < want || text_[begin + size - 1] == kLF) break;
  }
  if (failed_ || copied == 0) return false;
  buffer[copied] = '\0';
  if (length != nullptr) *length = copied;
  return true;
}

bool LineReader::describe(host::FileState* out) const {
  return file_ != host::kNoHandle && host::fs().look_at(file_, out);
}

host::Handle LineReader::hold() const { return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_); }

int LineReader::close() {
  if (file_ == host::kNoHandle) return -1;
  end_ = position_;
  return release_file(&file_, &failed_);
}

}  // namespace cmdmute
