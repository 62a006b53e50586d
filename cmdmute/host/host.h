// The one seam between cmdmute's logic and the machine it runs on.
//
// Every file operation goes through a table of functions, so that a backend
// for another host (or a test that injects faults) can stand in without the
// logic knowing. Names handed to these functions have already passed the
// name rule of file_name.h.
#pragma once

#include <cstddef>

namespace cmdmute::host {

using Handle = int;
constexpr Handle kNoHandle = -1;

enum class OpenResult {
  ok,
  not_found,      // nothing under that name
  refused,        // exists, but may not be opened so (or held by a writer)
  too_many_open,  // the process's limit of open files is reached
};

struct FileSystem {
  // Opens an existing file for reading, shutting out writers while it is
  // held. Directories are refused.
  OpenResult (*open_read)(const char* name, Handle* out);
  // Creates a file, or empties an existing one, for reading and writing,
  // shutting out other writers. Only a plain file with one name, not
  // read-only and not reached through a link, is ever emptied.
  OpenResult (*create_rw)(const char* name, Handle* out);
  // Creates an empty file only where the name is free.
  OpenResult (*create_new)(const char* name, Handle* out);
  // Bytes read (0 at the end) or -1.
  long (*read)(Handle file, void* buffer, std::size_t size);
  // Bytes taken or -1.
  long (*write)(Handle file, const void* buffer, std::size_t size);
  // 0, or -1 when the file system refuses.
  int (*close)(Handle file);
  // A second handle that keeps other writers, but not readers, out of a
  // writer's file after the writer has closed; kNoHandle when none can be had.
  Handle (*hold)(Handle file);
  // True for a character device, a pipe or a socket.
  bool (*is_device)(Handle file);
  // Does anything, of any kind, stand under this name?
  bool (*exists)(const char* name);
  // The ordinary delete: a plain file that is not read-only, or a link.
  // 0 or -1.
  int (*remove)(const char* name);
  // Puts the file `from` in the place of `to` in one step, so that `to`
  // never goes missing, across file systems too. Refused (-1), with both
  // left as they were, where the ordinary delete would refuse `to`.
  int (*replace)(const char* from, const char* to);
  // The current directory, NUL-terminated, or false.
  bool (*current_directory)(char* buffer, std::size_t size);
  // Raises the process's limit of open files; false when it cannot.
  bool (*raise_open_limit)(int by);
};

// The backend in use.
const FileSystem& fs();
// Puts another backend in place and returns the one it replaces.
const FileSystem* use_file_system(const FileSystem* replacement);
// The host's own backend.
const FileSystem& native_file_system();

// Console text: the number of characters handed over, or -1.
int write_stdout(const char* text, std::size_t length);
int write_stderr(const char* text, std::size_t length);

// One line on standard error for a processor exception, then the host's
// default end. Interrupts and end requests are left alone.
void install_fault_report(const char* program);

}  // namespace cmdmute::host
