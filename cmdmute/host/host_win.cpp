// Windows backend of cmdmute's host layer.
//
// Share modes do the excluding here: a reader opens with read access sharing
// read only, a writer with read and write access sharing read (and delete,
// see hold), so no second writer gets in while either is open, whatever name
// leads to the file.
//
// Holds. The reader's is none: MoveFileEx refuses to replace a target that
// is open anywhere, so keeping the command file open would stand in the way
// of the replace; replace() compares the file with what was read instead. The
// writer's is a duplicate of its handle, so its share mode outlives close()
// and no other run can empty "tmp.cmd" before it has taken the command
// file's place. MoveFileEx can move a file that is open elsewhere only where
// every opening of it shares delete: that is why the writer shares delete.
//
// Read-only is the READONLY attribute, checked here: a privileged process may
// be allowed to write such a file by the system, and must not.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host.h"

namespace cmdmute::host {

namespace {

HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file.value); }
Handle number_of(HANDLE file, Access access) { return Handle{reinterpret_cast<std::intptr_t>(file), access}; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Marks, in FileState::mode, a file that is not a disk file.
constexpr unsigned long kNotDiskFile = 0x80000000UL;
// The attributes a replacement takes over from the file it replaces: all
// that may be set, except read-only (such a file is never replaced) and the
// archive bit, which stays the new file's own.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

OpenResult failure_from(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OpenResult::not_found;
  if (error == ERROR_TOO_MANY_OPEN_FILES) return OpenResult::too_many_open;
  return OpenResult::refused;
}

OpenResult as_writer(HANDLE file, Handle* out) {
  *out = number_of(file, Access::write);
  return OpenResult::ok;
}

bool is_disk_file(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

OpenResult win_open_read(const char* name, Handle* out) {
  // CreateFileA refuses a directory without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure_from(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (is_disk_file(file) &&
      (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    CloseHandle(file);
    return OpenResult::refused;
  }
  *out = number_of(file, Access::read);
  return OpenResult::ok;
}

unsigned long long join(DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; }

bool describe_handle(HANDLE file, FileState* out) {
  *out = FileState{};
  if (!is_disk_file(file)) {
    out->mode = kNotDiskFile;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  out->device = info.dwVolumeSerialNumber;
  out->id = join(info.nFileIndexHigh, info.nFileIndexLow);
  out->size = join(info.nFileSizeHigh, info.nFileSizeLow);
  out->modified = basic.LastWriteTime.QuadPart;
  out->changed = basic.ChangeTime.QuadPart;
  out->mode = info.dwFileAttributes;
  return true;
}

// A file this run has just created goes again when it turns out unusable:
// marked for deletion through a second handle, once that is known to be the
// same file, so that another run's file of that name is never touched.
void drop_fresh(HANDLE file, const char* name) {
  const HANDLE again = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (again == INVALID_HANDLE_VALUE) return;
  FileState made;
  FileState found;
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (describe_handle(file, &made) && describe_handle(again, &found) && made.device == found.device &&
      made.id == found.id) {
    SetFileInformationByHandle(again, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(again);
}

// Is `sid` this process's user, or the owner it gives the files it makes?
bool is_us(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(8) unsigned char user[256];
  alignas(8) unsigned char owner[256];
  DWORD size = 0;
  const bool us = (GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                   EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) ||
                  (GetTokenInformation(token, TokenOwner, owner, sizeof owner, &size) &&
                   EqualSid(sid, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner));
  CloseHandle(token);
  return us;
}

// An existing file receives the text only where it is our own: its owner
// could read it whatever its DACL says, and would own the command file once
// it had taken its place. A file system without owners has no such owner.
bool not_owned_by_others(HANDLE file) {
  alignas(8) unsigned char security[1024];
  DWORD size = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, security, sizeof security, &size) ||
      !GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr) {
    return true;
  }
  return is_us(owner);
}

OpenResult win_create_rw(const char* name, Handle* out) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  // A new file gets the folder's inherited security; replace() gives the
  // final one.
  HANDLE file = CreateFileA(name, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool fresh = file != INVALID_HANDLE_VALUE;
  if (!fresh) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return failure_from(error);
    // The link itself, never what it leads to; nothing of it changes before
    // it has passed the checks below.
    file = CreateFileA(name, kAccess, kShare, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::too_many_open : OpenResult::refused;
    }
  }
  constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  BY_HANDLE_FILE_INFORMATION info;
  // A device or a pipe is never written to: GetFileType before anything.
  const bool usable = is_disk_file(file) && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & kRefused) == 0 && info.nNumberOfLinks == 1 &&
                      (fresh || (not_owned_by_others(file) && SetEndOfFile(file)));
  if (!usable) {
    if (fresh) drop_fresh(file, name);
    CloseHandle(file);
    return OpenResult::refused;
  }
  return as_writer(file, out);
}

OpenResult win_create_new(const char* name, Handle* out) {
  const HANDLE file =
      CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::too_many_open : OpenResult::refused;
  }
  return as_writer(file, out);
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

int win_sync(Handle number) {
  const HANDLE file = handle_of(number);
  return !is_disk_file(file) || FlushFileBuffers(file) ? 0 : -1;
}

int win_close(Handle number) { return CloseHandle(handle_of(number)) ? 0 : -1; }

// A reader is never held: the move fails while the target is open anywhere.
Handle win_hold(Handle number) {
  const HANDLE file = handle_of(number);
  HANDLE copy = nullptr;
  if (number.access != Access::write ||
      !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoHandle;
  }
  return number_of(copy, number.access);
}

bool win_describe(Handle file, FileState* out) { return describe_handle(handle_of(file), out); }

bool win_is_device(Handle file) {
  const DWORD type = GetFileType(handle_of(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool win_exists(const char* name) {
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// What the ordinary delete may remove: a link, or a file that is neither a
// folder nor read-only.
bool deletable(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

int win_remove(const char* name) {
  if (!deletable(GetFileAttributesA(name))) return -1;
  return DeleteFileA(name) ? 0 : -1;
}

// The file a replace is about to take the place of: its security and
// attributes, as they are now.
struct Target {
  DWORD attributes = 0;
  DWORD security_size = 0;
  alignas(8) unsigned char security[1 << 16];
};
Target g_target;

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Opens what `name` leads to for a look at its state and security: no data
// access, so it stands in nobody's way, and a folder is refused.
HANDLE open_for_look(const char* name) {
  return CreateFileA(name, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool same_state(const FileState& now, const FileState& original) {
  return now.mode != kNotDiskFile && now.device == original.device && now.id == original.id &&
         now.size == original.size && now.modified == original.modified && now.changed == original.changed;
}

// Is `name` still the very file that was read, as it was then? Where
// `target` is given, it receives the file's security and attributes.
bool unchanged(const char* name, const FileState& original, Target* target) {
  const HANDLE file = open_for_look(name);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileState now;
  bool same = describe_handle(file, &now) && same_state(now, original);
  if (same && target != nullptr) {
    target->attributes = static_cast<DWORD>(now.mode);
    same = GetKernelObjectSecurity(file, kOwnerGroupDacl, target->security, sizeof target->security,
                                   &target->security_size) != 0;
  }
  CloseHandle(file);
  return same;
}

// Sets the target's owner, group and DACL on `file`, as far as this process
// may: another owner needs a privilege, and then the file keeps ours.
bool take_security(HANDLE file, const Target& target) {
  static unsigned char current[1 << 16];
  DWORD size = 0;
  // Nothing to set where it is the same already.
  const auto security = const_cast<unsigned char*>(target.security);
  if (GetKernelObjectSecurity(file, kOwnerGroupDacl, current, sizeof current, &size) &&
      (size = GetSecurityDescriptorLength(current)) == GetSecurityDescriptorLength(security) &&
      std::memcmp(current, security, size) == 0) {
    return true;
  }
  return SetKernelObjectSecurity(file, kOwnerGroupDacl, security) ||
         SetKernelObjectSecurity(file, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security) ||
         SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security);
}

bool take_attributes(HANDLE file, const Target& target) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  DWORD attributes = (target.attributes & kKeptAttributes) | (basic.FileAttributes & FILE_ATTRIBUTE_ARCHIVE);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO changed = {};  // times of zero stay as they are
  changed.FileAttributes = attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &changed, sizeof changed) != 0;
}

// The new file takes the old one's security and attributes before it takes
// its name, so that no moment shows the text to more users than before.
bool prepare(const char* name, const Target& target) {
  constexpr DWORD kAccess = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  HANDLE file =
      CreateFileA(name, kAccess | WRITE_OWNER, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileA(name, kAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ready = take_security(file, target) && take_attributes(file, target);
  return CloseHandle(file) && ready;
}

bool copy_all(HANDLE from, HANDLE to) {
  static unsigned char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr) || put != got) return false;
  }
}

// Length of the folder part of `name`, its last separator included, or 0
// for the current folder.
std::size_t folder_length(const char* name) {
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':')) length = i + 1;
  }
  return length;
}

// A new hidden file beside `to`, opened by us alone, with the target's DACL
// before it holds a byte of the text.
HANDLE create_beside(const char* to, const Target& target, char (&name)[MAX_PATH]) {
  // The owner may always read and change the DACL of a file it has made.
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
  const std::size_t length = folder_length(to);
  unsigned seed = GetCurrentProcessId() * 2654435761U ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245U + 12345U;
    const int written =
        std::snprintf(name, sizeof name, "%.*s.cmdmute-%06x", static_cast<int>(length), to, (seed >> 8) & 0xFFFFFFU);
    if (written < 0 || written >= static_cast<int>(sizeof name)) return INVALID_HANDLE_VALUE;
    const HANDLE file = CreateFileA(name, kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE || take_security(file, target)) return file;
    drop_fresh(file, name);
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// A move cannot cross drives (nor, under some hosts, file systems), so the
// text is first copied to a new file beside the target, which then takes
// its place there.
int replace_across(const char* from, const char* to, const FileState& original, const Target& target) {
  char temp[MAX_PATH];
  const HANDLE out = create_beside(to, target, temp);
  if (out == INVALID_HANDLE_VALUE) return -1;
  // Our own hold on `from` has write access, so this opening shares write.
  const HANDLE in = CreateFileA(from, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool done = in != INVALID_HANDLE_VALUE && copy_all(in, out) && FlushFileBuffers(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  done = CloseHandle(out) && done;
  // Owner, group and attributes now, as far as they may be set.
  if (!done || !prepare(temp, target) || !unchanged(to, original, nullptr) || !MoveFileExA(temp, to, kMoveFlags)) {
    DeleteFileA(temp);
    return -1;
  }
  DeleteFileA(from);
  return 0;
}

int win_replace(Handle, Handle, const char* from, const char* to, const FileState& original) {
  // A device or a pipe keeps its name.
  if ((original.mode & kNotDiskFile) != 0 || !deletable(GetFileAttributesA(to))) return -1;
  Target& target = g_target;
  // What another program wrote since the read must not be overwritten.
  if (!unchanged(to, original, &target)) return -1;
  // The moment between the last look and the move stays open.
  if (prepare(from, target) && unchanged(to, original, nullptr)) {
    if (MoveFileExA(from, to, kMoveFlags)) return 0;
    if (GetLastError() == ERROR_NOT_SAME_DEVICE && replace_across(from, to, original, target) == 0) return 0;
  }
  // "tmp.cmd" stays with the text, and not hidden, whatever the target was.
  SetFileAttributesA(from, FILE_ATTRIBUTE_NORMAL);
  return -1;
}

// MOVEFILE_WRITE_THROUGH has made the move durable already.
int win_flush_folder(const char*) { return 0; }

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
    .sync = win_sync,
    .close = win_close,
    .hold = win_hold,
    .describe = win_describe,
    .is_device = win_is_device,
    .exists = win_exists,
    .remove = win_remove,
    .replace = win_replace,
    .flush_folder = win_flush_folder,
    .full_path_length = win_full_path,
    .raise_open_limit = win_raise_open_limit,
};

}  // namespace

const FileSystem& native_file_system() { return kWindows; }

}  // namespace cmdmute::host
