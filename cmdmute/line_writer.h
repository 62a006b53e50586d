// Writes a file a block at a time: every write call but the last is of
// kBlockSize bytes.
#pragma once

#include <cstddef>

#include "block_size.h"
#include "host/host.h"

namespace cmdmute {

class LineWriter {
 public:
  // What the writer gathers a block in, the caller's: the program keeps its
  // one outside the stack (rewrite.cpp says why).
  struct Block {
    alignas(64) unsigned char bytes[kBlockSize];
  };

  explicit LineWriter(Block& block) : buffer_(block.bytes) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // A writer still open at the end writes out what it keeps.
  ~LineWriter();

  // Creates or empties the file, whose name has passed the name rule; while
  // it is open no other writer is admitted.
  bool create(const char* name);

  // Appends the bytes as they are. False once a write has failed.
  bool put(const void* bytes, std::size_t length) {
    // One test for the usual case: bytes that fit, to a writer that has not failed.
    if (length < kBlockSize - used_ && used_ < kBlockSize && !failed_) {
      __builtin_memcpy(buffer_ + used_, bytes, length);
      used_ += length;
      return true;
    }
    return put_through(bytes, length);
  }

  // Writes out what it keeps and releases the file (the replace puts it on
  // disk): 0, or -1 on any failure, which leaves the file open.
  int close();

  bool failed() const { return failed_; }

  // The writer's own handle, which keeps other writers out of the file
  // after close(), for as long as the caller keeps it: close() then leaves
  // it open, to the caller, and lets readers in.
  host::Handle hold();

 private:
  bool put_through(const void* bytes, std::size_t length);
  bool write_all(const unsigned char* bytes, std::size_t size);

  host::Handle file_ = host::kNoHandle;
  bool failed_ = true;  // until create()
  bool held_ = false;   // the handle is the caller's to close
  std::size_t used_ = 0;
  unsigned char* const buffer_;
};

}  // namespace cmdmute
