// What every backend shares: which one is in use, and the console text.
#include "host.h"

#include <cstdio>

namespace cmdmute::host {

namespace {

const FileSystem* g_current = nullptr;  // the host's own

// The standard streams are text streams: on a host whose line end is CR LF,
// each LF leaves as CR LF, and still counts as one character.
int write_stream(std::FILE* stream, const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stream) == length ? static_cast<int>(length) : -1;
}

}  // namespace

const FileSystem& fs() { return g_current != nullptr ? *g_current : native_file_system(); }

const FileSystem* use_file_system(const FileSystem* replacement) {
  const FileSystem* previous = &fs();
  g_current = replacement;
  return previous;
}

// Standard output is used once a run: a buffer of its own spares the C
// runtime's look at the stream and its allocation of one.
int write_stdout(const char* text, std::size_t length) {
  static char buffer[256];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return write_stream(stdout, text, length);
}

// Standard error holds nothing back; where a C runtime buffers it for the
// length of one call all the same, only the flush learns of a refusal.
int write_stderr(const char* text, std::size_t length) {
  const int written = write_stream(stderr, text, length);
  return written >= 0 && std::fflush(stderr) == 0 ? written : -1;
}

}  // namespace cmdmute::host
