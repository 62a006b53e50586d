// PLACEHOLDER BACKEND: not cmdmute's Windows backend, only a stand-in so that
// the Windows build links. Every file operation fails; console output works.
// The real host_win.cpp replaces this file whole. (install_fault_report is
// defined in fault_report.cpp, on every host; a backend must not define it.)
// While this marker line stands, the Windows test run leaves out the tests
// that need files (tests/cmdmute/CMakeLists.txt looks for it).
#include <cstdio>

#include "host.h"

namespace cmdmute::host {

namespace {

OpenResult no_open(const char*, Handle*) { return OpenResult::refused; }
long no_read(Handle, void*, std::size_t) { return -1; }
long no_write(Handle, const void*, std::size_t) { return -1; }
int no_close(Handle) { return -1; }
Handle no_hold(Handle) { return kNoHandle; }
bool no_describe(Handle, FileState*) { return false; }
bool no_device(Handle) { return false; }
bool no_exists(const char*) { return false; }
int no_remove(const char*) { return -1; }
int no_replace(const char*, const char*, const FileState&) { return -1; }
int no_flush_folder(const char*) { return -1; }
std::size_t no_full_path(const char*, std::size_t) { return 0; }
bool no_raise_open_limit(int) { return false; }

constexpr FileSystem kPlaceholder = {
    no_open,   no_open,    no_open,         no_read,      no_write,
    no_close,  no_hold,    no_describe,     no_device,    no_exists,
    no_remove, no_replace, no_flush_folder, no_full_path, no_raise_open_limit,
};

const FileSystem* g_current = &kPlaceholder;

int write_stream(std::FILE* stream, const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stream) == length ? static_cast<int>(length) : -1;
}

}  // namespace

const FileSystem& native_file_system() { return kPlaceholder; }

const FileSystem& fs() { return *g_current; }

const FileSystem* use_file_system(const FileSystem* replacement) {
  const FileSystem* previous = g_current;
  g_current = replacement;
  return previous;
}

int write_stdout(const char* text, std::size_t length) { return write_stream(stdout, text, length); }

int write_stderr(const char* text, std::size_t length) { return write_stream(stderr, text, length); }

}  // namespace cmdmute::host
