#include "line_writer.h"

#include <cstring>

#include "file_handle.h"

namespace cmdmute {

LineWriter::~LineWriter() {
  if (file_ != host::kNoHandle && !failed_) close();
}

bool LineWriter::create(const char* name) {
  if (file_ != host::kNoHandle || !create_to_write(name, &file_)) return false;
  failed_ = false;
  held_ = false;
  used_ = 0;
  return true;
}

// One write call that must take every byte.
bool LineWriter::write_all(const unsigned char* bytes, std::size_t size) {
  if (host::fs().write(file_, bytes, size) == static_cast<long>(size)) return true;
  failed_ = true;
  return false;
}

// The buffer is filled up and written; whole blocks more go out from where
// they lie; the rest waits in the buffer.
bool LineWriter::put_through(const void* text, std::size_t length) {
  if (failed_ || file_ == host::kNoHandle) return false;
  const auto* bytes = static_cast<const unsigned char*>(text);
  const std::size_t room = kBlockSize - used_;
  if (length < room) {
    std::memcpy(buffer_ + used_, bytes, length);
    used_ += length;
    return true;
  }
  std::memcpy(buffer_ + used_, bytes, room);
  if (!write_all(buffer_, kBlockSize)) return false;
  bytes += room;
  length -= room;
  for (; length >= kBlockSize; bytes += kBlockSize, length -= kBlockSize) {
    if (!write_all(bytes, kBlockSize)) return false;
  }
  std::memcpy(buffer_, bytes, length);
  used_ = length;
  return true;
}

int LineWriter::close() {
  if (file_ == host::kNoHandle || failed_) return -1;  // a failed writer stays open
  if (used_ > 0 && !write_all(buffer_, used_)) return -1;
  used_ = 0;
  // The replace puts it on disk, once, with its final permissions.
  if (!held_) return release_file(&file_, &failed_);
  const int ended = host::fs().end_writing(file_);
  file_ = host::kNoHandle;
  if (ended != 0) failed_ = true;
  return ended;
}

// The handle itself, rather than a duplicate, as the reader's: a call less
// and a close less.
host::Handle LineWriter::hold() {
  held_ = file_ != host::kNoHandle;
  return file_;
}

}  // namespace cmdmute
