// Reads a text file in the CR LF convention as line pieces in the LF one.
#pragma once

#include <cstddef>

#include "host/host.h"

namespace cmdmute {

class LineReader {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens an existing file for reading; while it is open no writer is admitted.
  bool open(const char* name);

  // Delivers the next line piece: at most capacity - 1 bytes, ending after the
  // first LF, then a NUL. False at the end of the text (buffer untouched) and
  // after a failure. `length`, where given, receives the piece's byte count,
  // which counts any NUL bytes inside it.
  bool read_line(char* buffer, std::size_t capacity, std::size_t* length = nullptr);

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
  bool fill_block();

  host::Handle file_ = host::kNoHandle;
  bool device_ = false;        // the first 0x1A ends the text
  bool device_ended_ = false;  // ... and has been seen
  bool at_end_ = false;
  bool failed_ = false;
  bool has_next_ = false;  // the byte read ahead, owed to the next block
  unsigned char next_ = 0;
  std::size_t position_ = 0;
  std::size_t count_ = 0;
  unsigned char block_[kBlockSize];
};

}  // namespace cmdmute
