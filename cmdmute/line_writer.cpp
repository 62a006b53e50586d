#include "line_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "file_handle.h"
#include "lanes.h"

namespace cmdmute {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

// One write call that must take every byte.
bool write_all(host::Handle file, const unsigned char* bytes, std::size_t size) {
  return host::fs().write(file, bytes, size) == static_cast<long>(size);
}

}  // namespace

LineWriter::~LineWriter() {
  if (file_ != host::kNoHandle && !failed_) close();
}

bool LineWriter::create(const char* name) {
  if (file_ != host::kNoHandle || !open_by_name(&host::FileSystem::create_rw, name, &file_)) return false;
  failed_ = false;
  count_ = 0;
  out_ = 0;
  return true;
}

long LineWriter::write_text(const char* text) { return write_text(text, std::strlen(text)); }

long LineWriter::write_text(const char* text, std::size_t length) {
  if (length == 0) return 0;
  if (failed_ || file_ == host::kNoHandle) return -1;
  if (length > kBufferSize - count_) return write_through(text, length);
  append(text, length);  // it fits: the usual case
  return static_cast<long>(length);
}

// A text that fills the buffer: each time it is full and more follows, it
// is written out.
long LineWriter::write_through(const char* text, std::size_t length) {
  if (count_ == kBufferSize && !write_out()) return -1;
  std::size_t done = 0;
  for (;;) {
    std::size_t room = kBufferSize - count_;
    if (room > length - done) room = length - done;
    append(text + done, room);
    done += room;
    if (done == length) break;
    if (!write_out()) return -1;
  }
  return static_cast<long>(length);
}

// Each LF goes in as CR LF, every other byte as it is. Most texts are line
// pieces, with an LF at most as their last byte: the bytes before the last
// one are stored sixteen at a time and only checked for an LF, and the last
// byte is mended if it is one. Pieces of the common lengths take a fixed
// number of loads and stores, the later ones overlapping where the piece is
// shorter, so that their length steers no branch.
void LineWriter::append(const char* text, std::size_t length) {
  count_ += length;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* const out = work_ + out_;
  constexpr std::size_t kFixedChunks = 6;
  if (length <= lanes::kWidth || length > kFixedChunks * lanes::kWidth + 1) {
    translate(in, length, out);
    return;
  }
  const std::size_t before_last = length - 1;
  const std::size_t last_chunk = before_last - lanes::kWidth;
  lanes::Lanes lfs = lanes::equal(lanes::load(in), kLF);
  lanes::store(out, lanes::load(in));
  for (std::size_t k = 1; k < kFixedChunks; ++k) {
    const std::size_t at = k * lanes::kWidth < last_chunk ? k * lanes::kWidth : last_chunk;
    const lanes::Lanes chunk = lanes::load(in + at);
    lanes::store(out + at, chunk);
    lfs = lanes::either(lfs, lanes::equal(chunk, kLF));
  }
  if (lanes::bits(lfs) != 0) {
    translate(in, length, out);
    return;
  }
  const unsigned char tail = in[before_last];
  const bool lf = tail == kLF;
  out[before_last] = lf ? kCR : tail;
  out[length] = kLF;  // past the text where the tail is no LF, and overwritten later
  out_ += length + (lf ? 1 : 0);
}

// Any text: a run without LF is stored sixteen bytes at a time, and the
// store after an LF starts right behind it.
void LineWriter::translate(const unsigned char* in, std::size_t length, unsigned char* out) {
  std::size_t same = 0;  // bytes right before `out` that equal those right before `in`
  while (length > 0) {
    // A short rest is loaded together with bytes already stored, where they
    // came through unchanged, so that it still takes one load.
    const std::size_t back = length < lanes::kWidth ? lanes::kWidth - length : 0;
    if (back > same) break;
    const lanes::Lanes chunk = lanes::load(in - back);
    lanes::store(out - back, chunk);
    const std::uint32_t lfs = lanes::bits(lanes::equal(chunk, kLF)) >> back;
    if (lfs == 0) {
      const std::size_t step = lanes::kWidth - back;
      in += step;
      out += step;
      length -= step;
      same += step;
      continue;
    }
    const auto at = static_cast<std::size_t>(std::countr_zero(lfs));
    out[at] = kCR;
    out[at + 1] = kLF;
    in += at + 1;
    out += at + 2;
    length -= at + 1;
    same = 0;
  }
  for (; length > 0; --length) {
    const unsigned char c = *in++;
    if (c == kLF) *out++ = kCR;
    *out++ = c;
  }
  out_ = static_cast<std::size_t>(out - work_);
}

// One write call takes the whole buffer's worth.
bool LineWriter::write_out() {
  if (!write_all(file_, work_, out_)) {
    failed_ = true;
    return false;
  }
  count_ = 0;
  out_ = 0;
  return true;
}

int LineWriter::close() {
  if (file_ == host::kNoHandle || failed_) return -1;  // a failed writer stays open
  if (count_ > 0 && !write_out()) return -1;
  return release_file(&file_, &failed_);
}

host::Handle LineWriter::hold() const { return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_); }

}  // namespace cmdmute
