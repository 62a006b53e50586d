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

constexpr std::size_t kWord = 8;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, kWord);
  return word;
}

void store_word(unsigned char* p, std::uint64_t word) { std::memcpy(p, &word, kWord); }

// Whether any of the eight bytes is an LF.
bool holds_lf(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x0101010101010101u;
  constexpr std::uint64_t kLFs = kLow * kLF;
  const std::uint64_t v = word ^ kLFs;
  return ((v - kLow) & ~v & (kLow << 7)) != 0;
}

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
  room_ = kBufferSize;
  out_ = 0;
  return true;
}

long LineWriter::write_text(const char* text) { return write_text(text, std::strlen(text)); }

// A text that fills the buffer: each time it is full and more follows, it
// is written out.
long LineWriter::write_through(const char* text, std::size_t length) {
  if (length == 0) return 0;
  if (failed_ || file_ == host::kNoHandle) return -1;
  if (room_ == 0 && !write_out()) return -1;
  std::size_t done = 0;
  for (;;) {
    std::size_t room = room_;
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
// one are stored as they are and only checked for an LF, and the last byte
// is mended if it is one. Pieces of the common lengths, up to a line of 80
// columns and its LF, take a fixed number of loads and stores, the later
// ones overlapping where the piece is shorter, so that their length steers
// no branch.
void LineWriter::append(const char* text, std::size_t length) {
  room_ -= length;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* const out = work_ + out_;
  constexpr std::size_t kFixedChunks = 5;
  if (length > lanes::kWidth && length <= kFixedChunks * lanes::kWidth + 1) {
    const std::size_t last_chunk = length - 1 - lanes::kWidth;
    lanes::Lanes lfs = lanes::equal(lanes::load(in), kLF);
    lanes::store(out, lanes::load(in));
    for (std::size_t k = 1; k < kFixedChunks; ++k) {
      const std::size_t at = k * lanes::kWidth < last_chunk ? k * lanes::kWidth : last_chunk;
      const lanes::Lanes chunk = lanes::load(in + at);
      lanes::store(out + at, chunk);
      lfs = lanes::either(lfs, lanes::equal(chunk, kLF));
    }
    if (lanes::bits(lfs) == 0) return end_piece(in, length, out);
  } else if (length > kWord && length <= 2 * kWord) {
    const std::uint64_t first = load_word(in);
    store_word(out, first);
    store_word(out + length - kWord, load_word(in + length - kWord));
    if (!holds_lf(first) && !holds_lf(load_word(in + length - 1 - kWord))) return end_piece(in, length, out);
  }
  translate(in, length, out);
}

// The last byte of a text whose other bytes are in place: an LF goes in as
// CR LF.
void LineWriter::end_piece(const unsigned char* in, std::size_t length, unsigned char* out) {
  const unsigned char last = in[length - 1];
  const bool lf = last == kLF;
  out[length - 1] = lf ? kCR : last;
  out[length] = kLF;  // past the text where the last byte is no LF, and overwritten later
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
    room_ = 0;
    return false;
  }
  room_ = kBufferSize;
  out_ = 0;
  return true;
}

int LineWriter::close() {
  if (file_ == host::kNoHandle || failed_) return -1;  // a failed writer stays open
  if (room_ < kBufferSize && !write_out()) return -1;
  room_ = 0;
  return release_file(&file_, &failed_);
}

host::Handle LineWriter::hold() const { return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_); }

}  // namespace cmdmute
