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
// and delete shared so that a second opening of the file may move it.
constexpr DWORD kWriterAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

// A handle of the backend's own, closed when it goes. Both of the system's
// "no handle" values come in as none.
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
bool describe(HANDLE file, FileState* out);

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
MoveResult win_move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file);
int win_remove_in(Handle folder, const char* name, Handle file);
OpenResult win_create_in(Handle folder, const char* name, Handle* out);
int win_flush_folder(Handle folder);

}  // namespace cmdmute::host::win
