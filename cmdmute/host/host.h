// The one seam between cmdmute's logic and the machine it runs on.
//
// Every file operation goes through a table of functions, so that a backend
// for another host (or a test that injects faults) can stand in without the
// logic knowing. Each slot is one step the host can take, about one system
// call; the order of the steps, what counts as changed and which status a
// run ends with live above the seam (replace.h). Names handed to these
// functions have already passed the name rule of file_name.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmdmute::host {

// What an opening may do with its file: a reader's and a writer's release
// differ, and a folder is only looked in, moved in and flushed.
enum class Access : unsigned char { none, read, write, folder };

// A file descriptor, or a handle of the host's own, as a number, with the
// access it was opened for.
struct Handle {
  std::intptr_t value = -1;
  Access access = Access::none;
  friend bool operator==(const Handle&, const Handle&) = default;
};
constexpr Handle kNoHandle{};

// device: a character device, a pipe or a socket, whose text ends at its
// first 0x1A; a block device is other.
enum class FileKind : unsigned char { plain, link, folder, device, other };

// What a file is: which file, its size and times, and what the ordinary
// delete would say of it. The logic compares the fields (replace.cpp says
// which count); only the backend fills them.
struct FileState {
  unsigned long long device = 0;
  unsigned long long id = 0;  // inode, or file index
  unsigned long long size = 0;
  long long modified = 0;  // in the host's own units
  long long changed = 0;   // status change, or the host's nearest
  FileKind kind = FileKind::other;
  bool read_only = false;  // the platform's read-only mark
};

// A file's permissions as the host keeps them (bits, owner, group, ACLs;
// or owner, group, DACL and attributes), opaque above the seam.
struct Security {
  std::size_t size = 0;
  alignas(8) unsigned char bytes[1 << 16];
};

enum class OpenResult {
  ok,
  not_found,      // nothing under that name
  refused,        // exists, but may not be opened so (or held by a writer)
  too_many_open,  // the process's limit of open files is reached
};

// A look at a name in a folder.
enum class LookResult { ok, missing, failed };

// A move of a name within or between held folders.
enum class MoveResult {
  ok,
  taken,      // without replacing: the new name is taken
  across,     // the two folders lie on different file systems
  not_had,    // the file system has no such step (an exchange, say)
  failed,     // refused for this file, or an error
  changed,    // the name no longer leads to what the caller expected
};

// A guard over the file that was read: while it is kept, a program that
// opens the file for writing waits, and the guard shows it.
enum class GuardResult {
  held,
  none,     // the host or the file system has none for this file
  writers,  // somebody holds the file open for writing now
};

// Results: an opening says how it went; an action gives 0, or -1 where it
// did not happen; a question gives a bool; a transfer the bytes it moved.
struct FileSystem {
  // --- The text: opening, reading and writing by name, as the reader and
  // the writer do.

  // Opens an existing file for reading, shutting out writers while it is
  // held, and says what it is as seen once they are shut out. Directories
  // are refused. A named pipe is waited on until its writer has written or
  // gone, whichever of the two opened it first.
  // POSIX: open, flock(LOCK_SH), fstat, poll (a pipe), fcntl(F_SETFL) (not a plain file)
  // Windows: CreateFileA(GENERIC_READ, FILE_SHARE_READ), then as look_at
  OpenResult (*open_read)(const char* name, Handle* out, FileState* state);
  // Creates a new file for reading and writing, shutting out other
  // writers, readable by its owner only. An existing file under the name is
  // never emptied or written: where it is a plain file with one name, not
  // read-only, not reached through a link, owned by the user and held by no
  // run, a file created now takes its place; anything else is refused. A
  // file it created itself is gone again when it refuses.
  // POSIX: open(O_CREAT|O_EXCL), fstat, flock(LOCK_EX), fcntl(F_OFD_SETLK), lstat; over an existing
  // file also open(O_RDONLY), fcntl(F_OFD_GETLK), getrandom, rename
  // Windows: CreateFileA(CREATE_NEW, owner-only), GetFileType, GetFileInformationByHandleEx; over an
  // existing file also CreateFileA(DELETE), GetKernelObjectSecurity, NtQueryInformationFile, RtlGenRandom,
  // SetFileInformationByHandle(FileRenameInfo)
  OpenResult (*create_rw)(const char* name, Handle* out);
  // Creates an empty file only where the name is free.
  // POSIX: open(O_CREAT|O_EXCL)
  // Windows: CreateFileA(CREATE_NEW)
  OpenResult (*create_new)(const char* name, Handle* out);
  // Bytes read (0 at the end) or -1.
  // POSIX: read
  // Windows: ReadFile
  long (*read)(Handle file, void* buffer, std::size_t size);
  // Bytes taken or -1.
  // POSIX: write
  // Windows: WriteFile
  long (*write)(Handle file, const void* buffer, std::size_t size);
  // 0, or -1 when the file system refuses.
  // POSIX: close
  // Windows: CloseHandle
  int (*close)(Handle file);
  // The writer is done with `file`, which stays open as a hold: other
  // writers stay shut out for as long as it is kept, and readers may come
  // in (it may by then be somebody's command file). 0, or -1.
  // POSIX: flock(LOCK_UN), the writer's lock; the second kind stays
  // Windows: none (the handle's share mode already lets readers in)
  int (*end_writing)(Handle file);
  // True for a character device, a pipe or a socket.
  // POSIX: fstat
  // Windows: GetFileType
  bool (*is_device)(Handle file);
  // Does anything, of any kind, stand under this name?
  // POSIX: lstat
  // Windows: GetFileAttributesA
  bool (*exists)(const char* name);

  // --- Looking.

  // The state of an open file; false when it cannot be learned.
  // POSIX: fstat
  // Windows: GetFileType, NtQueryInformationFile(FileInternalInformation), GetFileInformationByHandle(Ex)
  bool (*look_at)(Handle file, FileState* out);
  // The state of what `name` in the held `folder` leads to: the entry
  // itself, or with `follow` what a link there leads to.
  // POSIX: fstatat
  // Windows: NtCreateFile(RootDirectory, FILE_READ_DATA, no delete sharing), then as look_at
  LookResult (*look_in)(Handle folder, const char* name, bool follow, FileState* out);

  // --- Folders and names.

  // Opens a folder, to look, move and create in it and to flush it; while
  // held, what it names cannot change, whatever happens to the name it was
  // opened by. "." is the current folder.
  // POSIX: open(O_DIRECTORY), or O_PATH where it may not be read
  // Windows: CreateFileW(FILE_FLAG_BACKUP_SEMANTICS, no delete sharing), GetFileInformationByHandle(Ex)
  OpenResult (*open_folder)(const char* name, Handle* out);
  // Moves `from` in `from_folder` to `to` in `to_folder`, where `to` is free.
  // A host that moves by handle moves `file` itself, whatever `from` names
  // by then; others move what `from` names. not_had where the file system
  // cannot refuse a taken name in the same step.
  // POSIX: between folders linkat(/proc/self/fd), fstatat, unlinkat, fstat; else renameat2(RENAME_NOREPLACE)
  // Windows: GetFinalPathNameByHandleW, CreateFileW, NtSetInformationFile(FileRenameInformation), NtCreateFile after it
  MoveResult (*move_new)(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file);
  // Puts `file` in the place of `to`, in one step, where the entry `to`
  // (itself, not what a link there leads to) is still what `expected`
  // describes: the same device, id, size and write time. The backend checks
  // that itself, as late as it can before the step, and answers `changed`
  // where it is not. With `expected` null, `to` must be free: `taken`
  // otherwise.
  // POSIX: fstatat, renameat; null: renameat2(RENAME_NOREPLACE), or fstatat and renameat where it has none
  // Windows: as move_new, with NtCreateFile(FILE_READ_ATTRIBUTES) and GetFileAttributesExW right before the rename
  MoveResult (*move_over)(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file,
                          const FileState* expected);
  // Swaps the files that two names in one folder lead to, in one step;
  // not_had on a host or file system without that step.
  // POSIX: renameat2(RENAME_EXCHANGE)
  // Windows: none (not_had)
  MoveResult (*exchange)(Handle folder, const char* a, const char* b);
  // Removes `name` from `folder`; the caller has made sure it leads to
  // `file`, and a host that removes by handle removes `file` itself
  // (kNoHandle: by name). 0 or -1.
  // POSIX: unlinkat
  // Windows: GetFinalPathNameByHandleW, CreateFileW, NtSetInformationFile(FileDispositionInformation)
  int (*remove_in)(Handle folder, const char* name, Handle file);
  // Creates `name` in `folder` only where it is free, for reading and
  // writing, readable by its owner only.
  // POSIX: openat(O_CREAT|O_EXCL)
  // Windows: NtCreateFile(FILE_CREATE, RootDirectory, owner-only)
  OpenResult (*create_in)(Handle folder, const char* name, Handle* out);

  // --- Contents, permissions and the disk.

  // Copies the whole text of `from`, from its start, to the end of `to`:
  // true when all of it went.
  // POSIX: open(/proc/self/fd), pread, write
  // Windows: SetFilePointerEx, ReadFile, WriteFile
  bool (*copy)(Handle from, Handle to);
  // Reads a file's permissions; false where they cannot be had whole.
  // POSIX: fstat, fgetxattr
  // Windows: GetFileInformationByHandleEx(FileBasicInfo), GetKernelObjectSecurity
  bool (*read_security)(Handle file, Security* out);
  // Gives `file` the permissions read, as far as this user may: never to
  // more users than `security` grants. false where they could not be set.
  // POSIX: fchown, fstat, fsetxattr, fchmod
  // Windows: GetKernelObjectSecurity, SetKernelObjectSecurity, SetFileInformationByHandle(FileBasicInfo)
  bool (*write_security)(Handle file, const Security& security);
  // Gives `file` back to its owner alone (as the superuser, to its own
  // user): 0, or -1.
  // POSIX: fchown as root, fremovexattr, fchmod
  // Windows: SetKernelObjectSecurity, SetFileInformationByHandle(FileBasicInfo)
  int (*make_private)(Handle file);
  // Puts what has been written to `file` on disk: 0 or -1.
  // POSIX: fsync
  // Windows: FlushFileBuffers
  int (*flush)(Handle file);
  // Puts a held folder's entries on disk: 0, or -1 where they may not have
  // reached it. A file system that cannot flush a folder counts as done.
  // Where the folder is held in a way that cannot flush it (searched, not
  // read), the file system it lies on is flushed through `file`, one of the
  // run's files in it.
  // POSIX: fsync; syncfs where the folder is held by O_PATH
  // Windows: FlushFileBuffers on the folder
  int (*flush_folder)(Handle folder, Handle file);

  // --- The guard (replace.h says when it is kept).

  // POSIX: fcntl(F_SETSIG), fcntl(F_SETLEASE)
  // Windows: none
  GuardResult (*guard)(Handle read);
  // Has a program begun to open the file for writing since guard()?
  // POSIX: fcntl(F_GETLEASE)
  // Windows: none
  bool (*guard_broken)(Handle read);
  // POSIX: fcntl(F_SETLEASE)
  // Windows: none
  void (*unguard)(Handle read);

  // --- Runs among themselves.

  // Takes a held folder for this run alone, for the few steps that swap
  // names in it: held; writers where another run has it now; none where the
  // host or the folder's hold has no such lock. Programs that do not ask
  // are not held off.
  // POSIX: flock(LOCK_EX|LOCK_NB)
  // Windows: none
  GuardResult (*lock_folder)(Handle folder);
  // POSIX: flock(LOCK_UN)
  // Windows: none
  void (*unlock_folder)(Handle folder);

  // --- The process.

  // Fills `buffer` with unpredictable bytes: true, or false where the host
  // cannot.
  // POSIX: getrandom
  // Windows: RtlGenRandom
  bool (*random_bytes)(void* buffer, std::size_t size);
  // Waits this long.
  // POSIX: nanosleep
  // Windows: Sleep
  void (*pause)(unsigned milliseconds);
  // Length of the full path that `name` stands for, "." and ".." folded
  // away; 0 when it cannot be had or does not fit `limit`.
  // POSIX: getcwd
  // Windows: GetFullPathNameA
  std::size_t (*full_path_length)(const char* name, std::size_t limit);
  // Raises the process's limit of open files; false when it cannot.
  // POSIX: getrlimit, setrlimit
  // Windows: none
  bool (*raise_open_limit)(int by);

  // --- What the host is.

  // A file that some process holds open can take another's place, and be
  // replaced (false: every handle on it must go first).
  bool replaces_open_files;
  // Names hold '\' as well as '/' between folders, and may begin with a
  // drive ("C:").
  bool drive_names;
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
