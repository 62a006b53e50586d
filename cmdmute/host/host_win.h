// What the files of the Windows backend share: handles owned by one place,
// the security of the files a run makes, and the look at an open file.
#pragma once

// The status codes come from ntstatus.h, whole, rather than the few that
// windows.h defines.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include "host.h"

namespace cmdmute::host::win {

inline HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file.value); }
inline Handle number_of(HANDLE file, Access access) { return Handle{reinterpret_cast<std::intptr_t>(file), access}; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A writer's rights and sharing: the DACL's and the owner's rights for the
// security its file takes on the way (they do not count in share modes),
// and delete, so that the run moves and removes its files by their own
// handles. Delete is not shared: while the run holds its files, no other
// program can rename or remove them, and none can put a file of its own
// under their names.
constexpr DWORD kWriterAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | DELETE;
constexpr DWORD kWriterShare = FILE_SHARE_READ;

// A handle of the backend's own, closed when it goes. Both of the system's
// "no handle" values come in as none. Not cmdmute::Held, which closes
// through the seam in use: a test may have put a fault file system there,
// and the backend's own handles (a look, a second opening, a token) must
// close with the system's call, never counted or failed as a step of the
// run.
class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Hands the handle on: the caller closes it from then on.
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
};

OpenResult failure_from(DWORD error);
bool is_disk_file(HANDLE file);
// The file index of an open file.
bool index_of(HANDLE file, unsigned long long* out);
// What an open file is; `folder`, where given, is the held folder it was
// opened in. False where it cannot be had whole.
bool describe(HANDLE file, FileState* out, HANDLE folder = nullptr);
// Notes a held folder's volume, as describe() may need it later.
void note_volume(HANDLE folder);
// The serial noted for a held folder's volume, 0 where none was.
DWORD folder_volume(HANDLE folder);

// A descriptor for this process's user alone, or nullptr where it cannot
// be made (then nothing is created).
SECURITY_ATTRIBUTES* owner_only();
// Gives an open file to its owner alone; false where that may not be set.
bool make_owner_only(HANDLE file);
// An existing file receives the text only where it is our own.
bool not_owned_by_others(HANDLE file);

bool win_read_security(Handle file, Security* out);
bool win_write_security(Handle file, const Security& security);
int win_make_private(Handle file);

OpenResult win_open_folder(const char* name, Handle* out);
LookResult win_look_in(Handle folder, const char* name, bool follow, FileState* out);
MoveResult win_move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file);
MoveResult win_move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file,
                         const FileState* expected);
int win_remove_in(Handle folder, const char* name, Handle file);
OpenResult win_create_in(Handle folder, const char* name, Handle* out);
int win_flush_folder(Handle folder, Handle file);

}  // namespace cmdmute::host::win
