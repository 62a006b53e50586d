// Writes text in the LF convention to a file in the CR LF one.
#pragma once

#include <cstddef>

#include "crlf_text.h"
#include "host/host.h"

namespace cmdmute {

class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  LineWriter() = default;
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // A writer still open at the end writes out what it holds.
  ~LineWriter();

  // Creates or empties the file, whose name has passed the name rule; while
  // it is open no other writer is admitted.
  bool create(const char* name);

  // Appends the text's bytes up to its first NUL.
  long write_text(const char* text);
  // Appends `length` bytes, NUL bytes included. 0 for an empty text; else
  // the length, or -1 once a write-out has failed.
  long write_text(const char* text, std::size_t length) {
    // One test for the usual case: a text that is not empty and fits.
    if (length - 1 >= room_) return write_through(text, length);
    append(text, length);
    return static_cast<long>(length);
  }

  // Appends the LF text that the lines stand for: the same bytes and write
  // calls as write_text() of it; returns as write_text() does, counting
  // every byte of the run.
  long write_run(CrLfText run);

  // Writes out the buffer and releases the file (the replace puts it on
  // disk): 0,
  // or -1 on any failure, which leaves the file open.
  int close();

  bool failed() const { return failed_; }

  // A handle that keeps other writers out of the file after close(), for
  // as long as the caller keeps it.
  host::Handle hold() const;

 private:
  long write_through(const char* text, std::size_t length);
  void append(const char* text, std::size_t length);
  bool write_out();

  host::Handle file_ = host::kNoHandle;
  bool failed_ = false;
  // The text is translated as it is taken: kBufferSize - room_ bytes of
  // text stand in the work area as `out_` bytes for the file. No text is
  // taken (room_ 0) before create(), after a failure and after close().
  std::size_t room_ = 0;
  std::size_t out_ = 0;
  unsigned char work_[2 * kBufferSize];  // a buffer full of LFs doubles
};

}  // namespace cmdmute
