// Windows backend of cmdmute's host layer: the text, looks at open files,
// the disk and the process. Folders and the names in them are in
// host_win_folders.cpp, who may use a file in host_win_security.cpp.
//
// Share modes do the excluding here: a reader opens with read access sharing
// read only, a writer with read and write access sharing read (and delete,
// so that a second opening of it can move it), so no second writer gets in
// while either is open, whatever name leads to the file. A file that is
// open cannot be replaced, so the reader's hold is let go before the move:
// its guard has nothing more to do.
//
// Read-only is the READONLY attribute: a privileged process may be allowed
// to write such a file by the system, and must not.
#include "host_win.h"

#include <cstring>
// After windows.h:
#include <ntsecapi.h>

namespace cmdmute::host {

namespace win {

OpenResult failure_from(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OpenResult::not_found;
  if (error == ERROR_TOO_MANY_OPEN_FILES) return OpenResult::too_many_open;
  return OpenResult::refused;
}

bool is_disk_file(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

namespace {

// wine (8.0) finds the volume of an open file by its name, and has none to
// give once a folder above has been renamed (another program's rename,
// which it does not follow). The serial it gave for the same file or
// folder before stands for it then, and a file first seen in a held folder
// by then is on that folder's volume: the files a run looks at are few,
// and its folders are seen whole when they are opened.
struct KnownVolume {
  unsigned long long id = 0;
  DWORD serial = 0;
};
KnownVolume g_known[16];
unsigned g_next_known = 0;

DWORD known_volume(unsigned long long id) {
  for (const KnownVolume& known : g_known) {
    if (known.serial != 0 && known.id == id) return known.serial;
  }
  return 0;
}

void remember_volume(unsigned long long id, DWORD serial) {
  if (serial == 0 || known_volume(id) == serial) return;
  g_known[g_next_known++ % (sizeof g_known / sizeof *g_known)] = KnownVolume{id, serial};
}

}  // namespace

bool index_of(HANDLE file, unsigned long long* out) {
  FILE_INTERNAL_INFORMATION info;
  IO_STATUS_BLOCK io;
  if (!NT_SUCCESS(NtQueryInformationFile(file, &io, &info, sizeof info, FileInternalInformation))) return false;
  *out = static_cast<unsigned long long>(info.IndexNumber.QuadPart);
  return true;
}

// The serial of the volume a file is on: false where it cannot be had.
// Some drives of wine's have none to give, and say 0 every time.
bool serial_of(HANDLE file, unsigned long long id, HANDLE folder, DWORD* out) {
  BY_HANDLE_FILE_INFORMATION info;
  const bool given = GetFileInformationByHandle(file, &info) != 0;
  if (given && info.dwVolumeSerialNumber != 0) {
    remember_volume(id, info.dwVolumeSerialNumber);
    *out = info.dwVolumeSerialNumber;
    return true;
  }
  *out = known_volume(id);
  unsigned long long folder_id = 0;
  if (*out == 0 && folder != nullptr && index_of(folder, &folder_id)) *out = known_volume(folder_id);
  return *out != 0 || given;
}

DWORD folder_volume(HANDLE folder) {
  unsigned long long id = 0;
  return index_of(folder, &id) ? known_volume(id) : 0;
}

void note_volume(HANDLE folder) {
  unsigned long long id = 0;
  DWORD serial = 0;
  if (index_of(folder, &id)) serial_of(folder, id, nullptr, &serial);
}

bool describe(HANDLE file, FileState* out, HANDLE folder) {
  *out = FileState{};
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    out->kind = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE ? FileKind::device : FileKind::other;
    return true;
  }
  // Which file first (under wine the volume's serial takes a round trip to
  // its mount manager), then its size and times, as late as can be.
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  DWORD serial = 0;
  if (!index_of(file, &out->id) || !serial_of(file, out->id, folder, &serial) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  out->device = serial;
  out->size = static_cast<unsigned long long>(standard.EndOfFile.QuadPart);
  out->modified = basic.LastWriteTime.QuadPart;
  out->changed = basic.ChangeTime.QuadPart;
  const DWORD attributes = basic.FileAttributes;
  // Opened without following, a link shows as what it is; so does any
  // other reparse point, which is never taken for a plain file.
  out->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::link
              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileKind::folder
                                                               : FileKind::plain;
  out->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

}  // namespace win

namespace {

using win::handle_of;
using win::number_of;
using win::Owned;

OpenResult win_open_read(const char* name, Handle* out, FileState* state) {
  // CreateFileA refuses a directory without FILE_FLAG_BACKUP_SEMANTICS.
  Owned file(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win::failure_from(GetLastError());
  if (!win::describe(file.get(), state) || state->kind == FileKind::folder) return OpenResult::refused;
  *out = number_of(file.release(), Access::read);
  return OpenResult::ok;
}

// A file this run has just created goes again when it turns out unusable,
// through its own handle, so that whatever else has that name by now is
// never touched (wine removes the name the handle was opened by only where
// it still leads to the file).
void drop_fresh(HANDLE file) {
  FILE_DISPOSITION_INFO gone = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// A plain file with one name, not read-only, not a link: what the run's
// file may be, or take the place of. The checks ask the file itself, not
// its volume, which wine finds by a name that another program's rename
// above may have made stale.
bool plain_with_one_name(HANDLE file, FILE_BASIC_INFO* basic) {
  FILE_STANDARD_INFO standard;
  return win::is_disk_file(file) && GetFileInformationByHandleEx(file, FileBasicInfo, basic, sizeof *basic) &&
         GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         (basic->FileAttributes & kRefused) == 0 && standard.NumberOfLinks == 1;
}

// A new file for the run's writer, owner only; `name` must be free.
Owned create_fresh(const char* name) {
  SECURITY_ATTRIBUTES* const only = win::owner_only();
  if (only == nullptr) return Owned();
  return Owned(CreateFileA(name, win::kWriterAccess | WRITE_OWNER, win::kWriterShare, only, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

// `name` with its last part replaced by ".cmdmute-" and six letters or
// digits at random.
bool beside_name(const char* name, char* out, std::size_t size) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (!RtlGenRandom(random, sizeof random)) return false;
  std::size_t folder = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') folder = i + 1;
  }
  constexpr char kHidden[] = ".cmdmute-";
  if (folder + sizeof kHidden + sizeof random >= size) return false;
  std::memcpy(out, name, folder);
  std::memcpy(out + folder, kHidden, sizeof kHidden - 1);
  std::size_t at = folder + sizeof kHidden - 1;
  for (const unsigned char byte : random) out[at++] = kLetters[byte % (sizeof kLetters - 1)];
  out[at] = '\0';
  return true;
}

// Renames the open `file` to `name`, in place of what stands there.
bool rename_over(HANDLE file, const char* name) {
  wchar_t full[MAX_PATH + 1];
  char whole[MAX_PATH + 1];
  const DWORD length = GetFullPathNameA(name, sizeof whole, whole, nullptr);
  if (length == 0 || length >= sizeof whole) return false;
  const int characters =
      MultiByteToWideChar(AreFileApisANSI() ? CP_ACP : CP_OEMCP, MB_ERR_INVALID_CHARS, whole, -1, full, MAX_PATH + 1);
  if (characters <= 1) return false;
  alignas(8) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof full];
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>((characters - 1) * sizeof(wchar_t));
  std::memcpy(info->FileName, full, static_cast<std::size_t>(characters) * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info, sizeof(FILE_RENAME_INFO) + info->FileNameLength) != 0;
}

// An existing file under `name` is taken over only where the rules allow,
// and is never opened for writing: a file created now takes its place, so
// that a handle that somebody kept on the old one reaches nothing of the
// new text. The look at it asks for delete access, which every holder that
// shares no deleting refuses: a run writing or reading it, and any other
// program that would not have it go.
OpenResult replace_existing(const char* name, Handle* out) {
  Owned old(CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!old) return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::too_many_open : OpenResult::refused;
  FILE_BASIC_INFO basic;
  unsigned long long id = 0;
  if (!plain_with_one_name(old.get(), &basic) || !win::not_owned_by_others(old.get()) ||
      !win::index_of(old.get(), &id)) {
    return OpenResult::refused;
  }
  char fresh_name[MAX_PATH + 1];
  Owned fresh;
  for (int attempt = 0; attempt < 8 && !fresh; ++attempt) {
    if (!beside_name(name, fresh_name, sizeof fresh_name)) break;
    fresh = create_fresh(fresh_name);
    if (!fresh && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!fresh) return OpenResult::refused;
  // The old file must still stand under the name right before the rename,
  // which refuses it while anybody has it open: whoever could change it in
  // between can change the folder anyway.
  old = Owned();
  Owned now(CreateFileA(name, FILE_READ_ATTRIBUTES, win::kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  unsigned long long now_id = 0;
  const bool same = now && win::index_of(now.get(), &now_id) && now_id == id;
  now = Owned();
  if (!same || !rename_over(fresh.get(), name)) {
    drop_fresh(fresh.get());
    return OpenResult::refused;
  }
  *out = number_of(fresh.release(), Access::write);
  return OpenResult::ok;
}

OpenResult win_create_rw(const char* name, Handle* out) {
  Owned file = create_fresh(name);
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return replace_existing(name, out);
    return win::owner_only() == nullptr ? OpenResult::refused : win::failure_from(error);
  }
  FILE_BASIC_INFO basic;
  if (!plain_with_one_name(file.get(), &basic)) {
    drop_fresh(file.get());
    return OpenResult::refused;
  }
  *out = number_of(file.release(), Access::write);
  return OpenResult::ok;
}

OpenResult win_create_new(const char* name, Handle* out) {
  Owned file(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::too_many_open : OpenResult::refused;
  *out = number_of(file.release(), Access::write);
  return OpenResult::ok;
}

DWORD chunk(std::size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size); }

long win_read(Handle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(handle_of(file), buffer, chunk(size), &got, nullptr)) return static_cast<long>(got);
  // A pipe whose writer has gone is at its end.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long win_write(Handle file, const void* buffer, std::size_t size) {
  DWORD put = 0;
  if (!WriteFile(handle_of(file), buffer, chunk(size), &put, nullptr)) return -1;
  return static_cast<long>(put);
}

int win_close(Handle file) { return CloseHandle(handle_of(file)) ? 0 : -1; }

// The writer's own handle is the hold: its share mode already lets readers
// in and keeps writers out.
int win_end_writing(Handle) { return 0; }

bool win_is_device(Handle file) {
  const DWORD type = GetFileType(handle_of(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool win_exists(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool win_look_at(Handle file, FileState* out) { return win::describe(handle_of(file), out); }

bool win_copy(Handle from, Handle to) {
  static unsigned char buffer[1 << 16];
  const LARGE_INTEGER none = {};
  if (!SetFilePointerEx(handle_of(from), none, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(handle_of(to), none, nullptr, FILE_END)) {
    return false;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle_of(from), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!WriteFile(handle_of(to), buffer, got, &put, nullptr) || put != got) return false;
  }
}

// The system has no swap of two names in one step.
MoveResult win_exchange(Handle, const char*, const char*) { return MoveResult::not_had; }

// A device or a pipe has nothing to put on disk.
int win_flush(Handle file) {
  const HANDLE handle = handle_of(file);
  return !win::is_disk_file(handle) || FlushFileBuffers(handle) ? 0 : -1;
}

// Runs on one folder are kept apart by their share modes alone.
GuardResult win_lock_folder(Handle) { return GuardResult::none; }
void win_unlock_folder(Handle) {}

// The reader's share mode is the guard: nothing to take, nothing to see
// broken while it is kept.
GuardResult win_guard(Handle) { return GuardResult::held; }
bool win_guard_broken(Handle) { return false; }
void win_unguard(Handle) {}

// RtlGenRandom, from advapi32, which the security calls load anyway.
bool win_random_bytes(void* buffer, std::size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG part = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
    if (!RtlGenRandom(at, part)) return false;
    at += part;
    size -= part;
  }
  return true;
}

void win_pause(unsigned milliseconds) { Sleep(milliseconds); }

std::size_t win_full_path(const char* name, std::size_t limit) {
  char full[1024];
  const DWORD length = GetFullPathNameA(name, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full || length >= limit) return 0;
  return length;
}

// Windows has no small limit of open handles to raise.
bool win_raise_open_limit(int) { return false; }

constexpr FileSystem kWindows = {
    .open_read = win_open_read,
    .create_rw = win_create_rw,
    .create_new = win_create_new,
    .read = win_read,
    .write = win_write,
    .close = win_close,
    .end_writing = win_end_writing,
    .is_device = win_is_device,
    .exists = win_exists,
    .look_at = win_look_at,
    .look_in = win::win_look_in,
    .open_folder = win::win_open_folder,
    .move_new = win::win_move_new,
    .move_over = win::win_move_over,
    .exchange = win_exchange,
    .remove_in = win::win_remove_in,
    .create_in = win::win_create_in,
    .copy = win_copy,
    .read_security = win::win_read_security,
    .write_security = win::win_write_security,
    .make_private = win::win_make_private,
    .flush = win_flush,
    .flush_folder = win::win_flush_folder,
    .guard = win_guard,
    .guard_broken = win_guard_broken,
    .unguard = win_unguard,
    .lock_folder = win_lock_folder,
    .unlock_folder = win_unlock_folder,
    .random_bytes = win_random_bytes,
    .pause = win_pause,
    .full_path_length = win_full_path,
    .raise_open_limit = win_raise_open_limit,
    .replaces_open_files = false,
    .drive_names = true,
};

}  // namespace

const FileSystem& native_file_system() { return kWindows; }

}  // namespace cmdmute::host
