#include "line_reader.h"

#include <cstring>

#include "file_handle.h"

namespace cmdmute {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kEndMark = 0x1A;

// Drops each CR that stands right before an LF within [0, length); returns
// the new length.
std::size_t join_line_ends(unsigned char* text, std::size_t length) {
  const auto* cr = static_cast<const unsigned char*>(std::memchr(text, kCR, length));
  if (cr == nullptr) return length;
  std::size_t out = static_cast<std::size_t>(cr - text);
  std::size_t in = out;
  // Runs from one CR to the next move down whole; a CR before an LF stays behind.
  while (in < length) {
    const std::size_t from = in + 1 < length && text[in + 1] == kLF ? in + 1 : in;
    const auto* next = static_cast<const unsigned char*>(std::memchr(text + in + 1, kCR, length - in - 1));
    const std::size_t stop = next == nullptr ? length : static_cast<std::size_t>(next - text);
    std::memmove(text + out, text + from, stop - from);
    out += stop - from;
    in = stop;
  }
  return out;
}

}  // namespace

LineReader::~LineReader() {
  if (file_ != host::kNoHandle) close();
}

bool LineReader::open(const char* name) {
  if (file_ != host::kNoHandle || !open_by_name(&host::FileSystem::open_read, name, &file_)) return false;
  device_ = host::fs().is_device(file_);
  return true;
}

// Reads and translates one block. A CR or 0x1A at the block's end cannot be
// judged without the byte after it, so that byte is read ahead and carried.
bool LineReader::fill_block() {
  position_ = 0;
  count_ = 0;
  if (device_ended_) {
    at_end_ = true;
    return false;
  }
  const host::FileSystem& fs = host::fs();
  std::size_t raw = 0;
  if (has_next_) {
    block_[raw++] = next_;
    has_next_ = false;
  }
  const long got = fs.read(file_, block_ + raw, kBlockSize - raw);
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
  bool straddles = false;  // a CR LF pair across the border
  const unsigned char last = block_[raw - 1];
  if (last == kCR || (last == kEndMark && !device_)) {
    unsigned char ahead = 0;
    const long more = fs.read(file_, &ahead, 1);
    if (more < 0) {
      failed_ = true;
      return false;
    }
    if (more == 1 && last == kCR && ahead == kLF) {
      straddles = true;
      --length;
    } else if (more == 1) {
      has_next_ = true;
      next_ = ahead;
    } else if (last == kEndMark) {
      --length;  // the file's last byte: the end-of-file mark
    }
  }

  length = join_line_ends(block_, length);
  if (straddles) block_[length++] = kLF;
  if (device_) {
    const void* mark = std::memchr(block_, kEndMark, length);
    if (mark != nullptr) {
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - block_);
      device_ended_ = true;
      has_next_ = false;
    }
  }
  if (length == 0) {
    at_end_ = true;
    return false;
  }
  count_ = length;
  return true;
}

bool LineReader::read_line(char* buffer, std::size_t capacity, std::size_t* length) {
  if (failed_ || file_ == host::kNoHandle || capacity < 2) return false;
  const std::size_t limit = capacity - 1;
  std::size_t copied = 0;
  for (;;) {
    if (position_ == count_ && !fill_block()) break;
    std::size_t take = count_ - position_;
    if (take > limit - copied) take = limit - copied;
    const unsigned char* from = block_ + position_;
    const void* lf = std::memchr(from, kLF, take);
    if (lf != nullptr) take = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - from) + 1;
    std::memcpy(buffer + copied, from, take);
    position_ += take;
    copied += take;
    if (lf != nullptr || copied == limit) break;
  }
  if (failed_ || copied == 0) return false;
  buffer[copied] = '\0';
  if (length != nullptr) *length = copied;
  return true;
}

bool LineReader::describe(host::FileState* out) const {
  return file_ != host::kNoHandle && host::fs().describe(file_, out);
}

host::Handle LineReader::hold() const { return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_); }

int LineReader::close() {
  if (file_ == host::kNoHandle) return -1;
  return release_file(&file_, &failed_);
}

}  // namespace cmdmute
