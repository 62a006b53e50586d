// Reads a command file a block at a time, with the few bytes that the
// caller could not finish with in front of each block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_size.h"
#include "host/host.h"

namespace cmdmute {

class LineReader {
 public:
  // The most bytes of one text that may come again in front of the next.
  static constexpr std::size_t kMostKept = 256;

  // Bytes of the file in a row, valid until the next call on the reader.
  // bytes[-1] is the byte before them in the file (0 at its start), and the
  // area goes on for kSlack bytes past their end.
  struct Text {
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    bool last = false;  // the end of the text: nothing follows
  };
  static constexpr std::size_t kSlack = 128;

 private:
  // Room before the block for the kept bytes and the byte before them, in
  // whole cache lines.
  static constexpr std::size_t kFront = 320;
  static_assert(kFront > kMostKept);

 public:
  // Where the reader reads to, the caller's: the program keeps its one
  // outside the stack (rewrite.cpp says why).
  struct Block {
    alignas(64) unsigned char bytes[kFront + kBlockSize + kSlack];
  };

  explicit LineReader(Block& block) : area_(block.bytes) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens an existing file, whose name has passed the name rule, for
  // reading; while it is open no writer is admitted.
  bool open(const char* name);

  // The next text: the last `keep` bytes of the text before (at most
  // kMostKept, none the first time), then the next block the file gives.
  // The text ends at the end of the file, less a final 0x1A (which a caller
  // keeps until a text after it shows whether it ends the file); a
  // device's at its first 0x1A. False after a failure; not to be called after the last.
  bool next(std::size_t keep, Text* out);

  bool failed() const { return failed_; }

  // 0, or -1 when the file system refuses to close.
  int close();

  // What the file was when it was opened, for the replace to compare with.
  const host::FileState& opened() const { return state_; }
  // The reader's own handle, which keeps writers out of the file for as
  // long as the caller keeps it: close() then leaves it open, to the caller.
  host::Handle hold();

 private:
  host::Handle file_ = host::kNoHandle;
  host::FileState state_;
  bool device_ = false;  // the first 0x1A ends the text
  bool failed_ = false;
  bool held_ = false;    // the handle is the caller's to close
  bool ended_ = false;   // the file has given its last byte
  // The last text is [begin_, end_) of area_, the byte before it at begin_ - 1.
  std::size_t begin_ = kFront;
  std::size_t end_ = kFront;
  unsigned long long read_ = 0;  // bytes read so far
  // Left as it comes, so that a small file touches few of its pages.
  unsigned char* const area_;
};

}  // namespace cmdmute
