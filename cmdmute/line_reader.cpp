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
  // The opening's one look serves all: the kind, the size that ends the
  // reading, and what the replace compares with.
  if (file_ != host::kNoHandle || !open_to_read(name, &file_, &state_)) return false;
  device_ = state_.kind == host::FileKind::device;
  area_[kFront - 1] = 0;  // before the file's first byte
  return true;
}

bool LineReader::next(std::size_t keep, Text* out) {
  if (failed_ || file_ == host::kNoHandle || keep > kMostKept || keep > end_ - begin_) return false;
  unsigned char* const block = area_ + kFront;
  const unsigned char before = area_[end_ - keep - 1];
  std::memmove(block - keep, area_ + end_ - keep, keep);
  block[-static_cast<long>(keep) - 1] = before;
  std::size_t length = keep;
  if (!ended_) {
    const long got = host::fs().read(file_, block, kBlockSize);
    if (got < 0) {
      failed_ = true;
      return false;
    }
    std::size_t size = static_cast<std::size_t>(got);
    read_ += size;
    // A plain file that gave less than asked has given all it had when it
    // was opened: no further read is made to hear so.
    ended_ = got == 0 || (size < kBlockSize && state_.kind == host::FileKind::plain && read_ >= state_.size);
    if (device_) {
      const void* mark = std::memchr(block, kEndMark, size);
      if (mark != nullptr) {
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - block);
        ended_ = true;
      }
    }
    length += size;
  }
  const unsigned char* const text = block - keep;
  if (ended_ && !device_ && length > 0 && text[length - 1] == kEndMark) --length;
  begin_ = kFront - keep;
  end_ = begin_ + length;
  // What a scan reads past the text is defined, if never used.
  std::memset(area_ + end_, 0, kSlack);
  out->bytes = text;
  out->length = length;
  out->last = ended_;
  return true;
}

// The handle itself, rather than a duplicate: the same open file, its lock
// and its lease, for a call less and a close less.
host::Handle LineReader::hold() {
  held_ = file_ != host::kNoHandle;
  return file_;
}

int LineReader::close() {
  if (file_ == host::kNoHandle) return -1;
  if (held_) {
    file_ = host::kNoHandle;
    return 0;
  }
  return release_file(&file_, &failed_);
}

}  // namespace cmdmute
