#include "line_writer.h"

#include <cstring>

#include "file_handle.h"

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

// Each LF goes in as CR LF, every other byte as it is.
void LineWriter::append(const char* text, std::size_t length) {
  count_ += length;
  while (length > 0) {
    const void* lf = std::memchr(text, kLF, length);
    const std::size_t run = lf == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(lf) - text);
    std::memcpy(work_ + out_, text, run);
    out_ += run;
    if (lf == nullptr) return;
    work_[out_++] = kCR;
    work_[out_++] = kLF;
    text += run + 1;
    length -= run + 1;
  }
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
