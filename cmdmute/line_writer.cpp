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

// The set bits of a lane mask. Without a count instruction in the base
// instruction set, std::popcount would be a library call.
std::size_t count_lanes(std::uint32_t bits) {
  bits = bits - ((bits >> 1) & 0x55555555u);
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0fu;
  return static_cast<std::size_t>((bits * 0x01010101u) >> 24);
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

// The buffer's room counts the text as write_text() would take it: a CR LF
// pair counts as its LF. Whole stretches of sixteen-byte chunks that cannot
// fill the buffer go in without counting each: the pairs' LFs are tallied
// by lane and summed after. A chunk looks at the byte before each of its
// own, so the text's first byte, and bytes near the end of the text or of
// the buffer, go in one at a time; an LF then comes in with its CR, so that
// a buffer never fills between the two.
long LineWriter::write_run(CrLfText run) {
  const char* const text = run.bytes;
  const std::size_t length = run.length;
  if (length == 0) return 0;
  if (failed_ || file_ == host::kNoHandle) return -1;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = begin + length;
  const unsigned char* in = begin;
  unsigned char* out = work_ + out_;
  std::size_t room = room_;
  // Bytes right before `in` that went out unchanged right before `out`, all
  // after the text's first byte.
  std::size_t same = 0;
  while (in != end) {
    if (room == 0) {
      out_ = static_cast<std::size_t>(out - work_);
      if (!write_out()) return -1;
      out = work_;
      room = room_;
      same = 0;
    }
    const std::size_t budget = (room - 1) / lanes::kWidth;  // chunks: each takes at most sixteen of the room
    const std::size_t fit = static_cast<std::size_t>(end - in) / lanes::kWidth;
    std::size_t chunks = fit < budget ? fit : budget;
    // The text's last bytes, fewer than a chunk, may be the end of one that
    // takes bytes already in place again.
    if ((chunks > 0 || (fit < budget && same > 0)) && in != begin) {
      const unsigned char* const from = in;
      lanes::Lanes paired = lanes::no_counts();
      std::size_t counted = 0;  // pairs in chunks cut at a lone LF
      for (; chunks > 0; --chunks) {
        const lanes::Lanes chunk = lanes::load(in);
        lanes::store(out, chunk);
        const lanes::Lanes lfs = lanes::equal(chunk, kLF);
        const lanes::Lanes after_cr = lanes::equal(lanes::load(in - 1), kCR);
        const std::uint32_t lone = lanes::bits(lfs) & ~lanes::bits(after_cr);
        if (lone == 0) {
          paired = lanes::count_in(paired, lanes::both(lfs, after_cr));
          in += lanes::kWidth;
          out += lanes::kWidth;
          same += lanes::kWidth;
          continue;
        }
        // The bytes before the first lone LF are in place; it goes in as CR LF.
        const auto at = static_cast<std::size_t>(std::countr_zero(lone));
        counted += count_lanes(lanes::bits(lanes::both(lfs, after_cr)) & ((std::uint32_t{1} << at) - 1));
        out[at] = kCR;
        out[at + 1] = kLF;
        in += at + 1;
        out += at + 2;
        same = 1;  // the LF
      }
      const auto rest = static_cast<std::size_t>(end - in);
      const std::size_t back = lanes::kWidth - rest;
      if (rest > 0 && rest < lanes::kWidth && fit < budget && back <= same) {
        const lanes::Lanes chunk = lanes::load(in - back);
        lanes::store(out - back, chunk);
        const lanes::Lanes lfs = lanes::equal(chunk, kLF);
        const lanes::Lanes after_cr = lanes::equal(lanes::load(in - back - 1), kCR);
        if (((lanes::bits(lfs) & ~lanes::bits(after_cr)) >> back) == 0) {
          counted += count_lanes(lanes::bits(lanes::both(lfs, after_cr)) >> back);
          in = end;
          out += rest;
        }
      }
      if (in != from) {
        room -= static_cast<std::size_t>(in - from) - counted - lanes::total(paired);
        continue;
      }
    }
    same = 0;
    const unsigned char c = *in++;
    if (c == kLF && in - 1 != begin && in[-2] == kCR) {
      *out++ = kLF;  // its CR went in with a chunk and was counted for the pair
      continue;
    }
    if (c == kLF) *out++ = kCR;
    *out++ = c;
    if (c == kCR && in != end && *in == kLF) *out++ = *in++;
    --room;
  }
  room_ = room;
  out_ = static_cast<std::size_t>(out - work_);
  return static_cast<long>(length);
}

// Each LF goes in as CR LF, every other byte as it is: a stretch without an
// LF is stored sixteen bytes at a time, and the store after an LF starts
// right behind it.
void LineWriter::append(const char* text, std::size_t length) {
  room_ -= length;
  auto* in = reinterpret_cast<const unsigned char*>(text);
  unsigned char* out = work_ + out_;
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
  // The replace puts it on disk, once, with its final permissions.
  return release_file(&file_, &failed_);
}

host::Handle LineWriter::hold() const { return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_); }

}  // namespace cmdmute
