// The one seam between cmdmute's logic and the machine it runs on.
//
// Every file operation goes through a table of functions, so that a backend
// for another host (or a test that injects faults) can stand in without the
// logic knowing. Names handed to these functions have already passed the
// name rule of file_name.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmdmute::host {

// What an opening may do with its file: a reader's and a writer's release
// differ, and the handle says which it is.
enum class Access : unsigned char { none, read, write };

// A file descriptor, or a handle of the host's own, as a number, with the
// access it was opened for.
struct Handle {
  std::intptr_t value = -1;
  Access access = Access::none;
  friend bool operator==(const Handle&, const Handle&) = default;
};
constexpr Handle kNoHandle{};

// What a file was when it was opened: which file it is, its size and times,
// and who may use it. Only the backend reads the fields; the logic keeps the
// state and hands it back to replace().
struct FileState {
  unsigned long long device = 0;
  unsigned long long id = 0;  // inode, or file index
  unsigned long long size = 0;
  long long modified = 0;  // in the host's own units
  long long changed = 0;   // status change, or the host's nearest
  unsigned long mode = 0;  // permission bits, or attributes
  unsigned long owner = 0;
  unsigned long group = 0;
};

enum class OpenResult {
  ok,
  not_found,      // nothing under that name
  refused,        // exists, but may not be opened so (or held by a writer)
  too_many_open,  // the process's limit of open files is reached
};

// Results: an opening says how it went; an action gives 0, or -1 where it
// did not happen; a question gives a bool; a transfer the bytes it moved.
struct FileSystem {
  // Opens an existing file for reading, shutting out writers while it is
  // held. Directories are refused. A named pipe is waited on until its
  // writer has written or gone, whichever of the two opened it first.
  OpenResult (*open_read)(const char* name, Handle* out);
  // Creates a file, or empties an existing one, for reading and writing,
  // shutting out other writers, readable by its owner only. Only a plain
  // file with one name, not read-only, not reached through a link and owned
  // by the user is ever emptied; another user's is never opened for
  // writing. A file it created itself is gone again when it refuses.
  OpenResult (*create_rw)(const char* name, Handle* out);
  // Creates an empty file only where the name is free.
  OpenResult (*create_new)(const char* name, Handle* out);
  // Bytes read (0 at the end) or -1.
  long (*read)(Handle file, void* buffer, std::size_t size);
  // Bytes taken or -1.
  long (*write)(Handle file, const void* buffer, std::size_t size);
  // Puts what a writer has written on disk: 0 or -1.
  int (*sync)(Handle file);
  // 0, or -1 when the file system refuses.
  int (*close)(Handle file);
  // A second handle that keeps other writers, but not readers, out of the
  // file after `file` has closed, for as long as it is kept; kNoHandle where
  // none can be had.
  Handle (*hold)(Handle file);
  // The state of an open file, for replace() to compare with; false when it
  // cannot be learned.
  bool (*describe)(Handle file, FileState* out);
  // True for a character device, a pipe or a socket.
  bool (*is_device)(Handle file);
  // Does anything, of any kind, stand under this name?
  bool (*exists)(const char* name);
  // The ordinary delete: a plain file that is not read-only, or a link.
  // 0 or -1.
  int (*remove)(const char* name);
  // Puts the file that `written` holds, found under `from`, in the place of
  // `to` in one step, so that `to` never goes missing, across file systems
  // too; `*read_held` is the reader's hold of the file that was read, which
  // `original` describes (kNoHandle where the caller has none; a backend
  // that needs it refuses without). A host that cannot move a file over one
  // that is open lets go of it at the last moment and sets it to kNoHandle;
  // the caller closes what is left. Refused (-1), with `to` left as it was
  // (or as another program left it), where the file that was read is no
  // plain file, where the ordinary delete would refuse `to`, where `to` is
  // no longer the file `original` describes, unchanged (somebody else
  // changed or replaced it, up to the very moment of the replace where the
  // host can tell, or holds it open for writing), or where `from` no longer
  // leads to `written`'s file; a file that is not `written`'s never takes
  // `to`'s name. The new file takes `original`'s permissions (and ACLs,
  // where the host has them), and its owner and group where that is
  // allowed, only on the way to taking the name; after a refusal it is its
  // owner's alone, under `from` where it can be.
  int (*replace)(Handle written, Handle* read_held, const char* from, const char* to, const FileState& original);
  // Makes the folder entry of `name` durable after a replace: 0, or -1 where
  // the name may not have reached the disk.
  int (*flush_folder)(const char* name);
  // Length of the full path that `name` stands for, "." and ".." folded
  // away; 0 when it cannot be had or does not fit `limit`.
  std::size_t (*full_path_length)(const char* name, std::size_t limit);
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
// A write that the host would answer by ending the process (a closed pipe,
// a file size limit) fails with an error instead, so that the run ends with
// its own status. Once, at the start.
void keep_refused_writes_as_errors();

}  // namespace cmdmute::host
