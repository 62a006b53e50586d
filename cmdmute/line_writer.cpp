#include "line_writer.h"

#include <cstring>

#include "file_name.h"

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
  return true;
}

long LineWriter::write_text(const char* text) { return write_text(text, std::strlen(text)); }

long LineWriter::write_text(const char* text, std::size_t length) {
  if (length == 0) return 0;
  if (failed_ || file_ == host::kNoHandle) return -1;
  if (count_ == kBufferSize && !write_out()) return -1;
  std::size_t done = 0;
  for (;;) {
    std::size_t room = kBufferSize - count_;
    if (room > length - done) room = length - done;
    std::memcpy(buffer_ + count_, text + done, room);
    count_ += room;
    done += room;
    if (done == length) break;
    if (!write_out()) return -1;
  }
  return static_cast<long>(length);
}

// The whole buffer, translated, fits the work area (at worst every byte an
// LF), so one write call takes it all.
bool LineWriter::write_out() {
  std::size_t out = 0;
  std::size_t in = 0;
  while (in < count_) {
    const void* lf = std::memchr(buffer_ + in, kLF, count_ - in);
    const std::size_t stop =
        lf == nullptr ? count_ : static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - buffer_);
    std::memcpy(work_ + out, buffer_ + in, stop - in);
    out += stop - in;
    in = stop;
    if (in < count_) {
      work_[out++] = kCR;
      work_[out++] = kLF;
      ++in;
    }
  }
  if (!write_all(file_, work_, out)) {
    failed_ = true;
    return false;
  }
  count_ = 0;
  return true;
}

int LineWriter::close() {
  if (file_ == host::kNoHandle || failed_) return -1;  // a failed writer stays open
  if (count_ > 0 && !write_out()) return -1;
  const int result = host::fs().close(file_);
  file_ = host::kNoHandle;
  if (result != 0) {
    failed_ = true;
    return -1;
  }
  return 0;
}

host::Handle LineWriter::hold() const {
  return file_ == host::kNoHandle ? host::kNoHandle : host::fs().hold(file_);
}

}  // namespace cmdmute
