// Windows backend of cmdmute's host layer.
//
// Share modes do the excluding here: a reader opens with read access sharing
// read only, a writer with read and write access sharing read (and delete,
// so that it can move while its hold is kept), so no second writer gets in
// while either is open, whatever name leads to the file.
//
// Holds. Both are duplicates of the handle, so that its share mode outlives
// close(). The reader's keeps writers, and any rename or delete, away from
// the command file while replace() checks it and readies "tmp.cmd". A file
// that is open cannot be replaced, so the hold then goes, and after a pause
// for anybody who waited for it, a last look precedes the move at once. The
// writer's keeps other runs from emptying "tmp.cmd" before it has taken the
// command file's place.
//
// The move is by the writer's handle (FileRenameInfo), so it is that file
// that takes the place, whatever "tmp.cmd" names by then. Its security stays
// owner-only until then: it is created so, an existing one is made so, and a
// refused move makes it so again.
//
// Read-only is the READONLY attribute, checked here: a privileged process may
// be allowed to write such a file by the system, and must not.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host.h"

namespace cmdmute::host {

namespace {

HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file.value); }
Handle number_of(HANDLE file, Access access) { return Handle{reinterpret_cast<std::intptr_t>(file), access}; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// A security descriptor for this process's user alone: the token's user as
// owner, and a DACL, shut to inheritance, of one entry for that user.
struct OwnerOnly {
  bool made = false;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  alignas(8) unsigned char user[256];  // TOKEN_USER and its SID
  alignas(8) unsigned char acl[256];
};
OwnerOnly g_owner_only;

PSID token_user() { return reinterpret_cast<TOKEN_USER*>(g_owner_only.user)->User.Sid; }

// nullptr where it cannot be made: then nothing is created.
SECURITY_ATTRIBUTES* owner_only() {
  OwnerOnly& o = g_owner_only;
  if (o.made) return &o.attributes;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  const bool user = GetTokenInformation(token, TokenUser, o.user, sizeof o.user, &size) != 0;
  CloseHandle(token);
  auto* acl = reinterpret_cast<ACL*>(o.acl);
  if (!user || !InitializeAcl(acl, sizeof o.acl, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, token_user()) ||
      !InitializeSecurityDescriptor(&o.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&o.descriptor, token_user(), FALSE) ||
      !SetSecurityDescriptorDacl(&o.descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&o.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  o.attributes = SECURITY_ATTRIBUTES{sizeof o.attributes, &o.descriptor, FALSE};
  o.made = true;
  return &o.attributes;
}

// Gives an open file back to its owner alone; false where it may not be set.
bool make_owner_only(HANDLE file) {
  const SECURITY_ATTRIBUTES* only = owner_only();
  if (only == nullptr) return false;
  const PSECURITY_DESCRIPTOR descriptor = only->lpSecurityDescriptor;
  return SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor) ||
         SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor);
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

// Delete access to an open file through a second opening of that very file,
// not of its name: the writer itself has none, so that readers who share no
// delete may still look at it while it is written.
HANDLE reopen_for_delete(HANDLE file) { return ReOpenFile(file, DELETE, kShareAll, 0); }

// Marks a file for deletion through a handle with delete access.
void drop(HANDLE file) {
  FILE_DISPOSITION_INFO gone = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

// A file this run has just created goes again when it turns out unusable,
// through its own handle, so that whatever else has that name by now is
// never touched.
void drop_fresh(HANDLE file) {
  const HANDLE deleter = reopen_for_delete(file);
  if (deleter == INVALID_HANDLE_VALUE) return;
  drop(deleter);
  CloseHandle(deleter);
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

// Does the file system keep owners and DACLs at all? FAT and its kind do
// not say FILE_PERSISTENT_ACLS.
bool keeps_owners(HANDLE file) {
  DWORD flags = 0;
  return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// An existing file receives the text only where it is our own: its owner
// could read it whatever its DACL says, and would own the command file once
// it had taken its place. An owner that cannot be read counts as somebody
// else's, except on a file system that keeps no owners.
bool not_owned_by_others(HANDLE file) {
  alignas(8) unsigned char security[1024];
  DWORD size = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, security, sizeof security, &size) ||
      !GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr) {
    return !keeps_owners(file);
  }
  return is_us(owner);
}

// The DACL's and the owner's rights for the security that the file takes on
// its way (they do not count in share modes).
constexpr DWORD kWriterAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

OpenResult win_create_rw(const char* name, Handle* out) {
  SECURITY_ATTRIBUTES* const only = owner_only();
  if (only == nullptr) return OpenResult::refused;
  HANDLE file =
      CreateFileA(name, kWriterAccess | WRITE_OWNER, kWriterShare, only, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool fresh = file != INVALID_HANDLE_VALUE;
  if (!fresh) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return failure_from(error);
    // The link itself, never what it leads to; nothing of it changes before
    // it has passed the checks below. The owner right is only asked for.
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT;
    file = CreateFileA(name, kWriterAccess | WRITE_OWNER, kWriterShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      file = CreateFileA(name, kWriterAccess, kWriterShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? OpenResult::too_many_open : OpenResult::refused;
    }
  }
  constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  BY_HANDLE_FILE_INFORMATION info;
  // A device or a pipe is never written to: GetFileType before anything.
  // An existing file is made its owner's alone before it is emptied.
  const bool usable = is_disk_file(file) && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & kRefused) == 0 && info.nNumberOfLinks == 1 &&
                      (fresh || (not_owned_by_others(file) && make_owner_only(file) && SetEndOfFile(file)));
  if (!usable) {
    if (fresh) drop_fresh(file);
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

Handle win_hold(Handle number) {
  const HANDLE file = handle_of(number);
  HANDLE copy = nullptr;
  if (number.access == Access::none ||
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

// Opens what `name` leads to for a look at which file it is: no data access,
// so it stands in nobody's way, and a folder is refused.
HANDLE open_for_look(const char* name) {
  return CreateFileA(name, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool same_state(const FileState& now, const FileState& original) {
  return now.mode != kNotDiskFile && now.device == original.device && now.id == original.id &&
         now.size == original.size && now.modified == original.modified && now.changed == original.changed;
}

void let_go(HANDLE held, Handle* read_held) {
  if (*read_held != kNoHandle && handle_of(*read_held) == held) *read_held = kNoHandle;
  CloseHandle(held);
}

// Holds the command file for the move: by the reader's hold where there is
// one, else by a new opening that shuts writers out from then on. Either way
// it must be the file that was read, unchanged, and `to` must still lead to
// it; `target` receives its security and attributes. INVALID_HANDLE_VALUE,
// with the hold let go, where not.
HANDLE hold_target(Handle* read_held, const char* to, const FileState& original, Target* target) {
  const HANDLE held = *read_held != kNoHandle ? handle_of(*read_held)
                                              : CreateFileA(to, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return held;
  const HANDLE look = open_for_look(to);
  FileState now;
  FileState named;
  const bool same = look != INVALID_HANDLE_VALUE && describe_handle(held, &now) && same_state(now, original) &&
                    describe_handle(look, &named) && named.device == original.device && named.id == original.id &&
                    GetKernelObjectSecurity(held, kOwnerGroupDacl, target->security, sizeof target->security,
                                            &target->security_size);
  if (look != INVALID_HANDLE_VALUE) CloseHandle(look);
  if (!same) {
    let_go(held, read_held);
    return INVALID_HANDLE_VALUE;
  }
  target->attributes = static_cast<DWORD>(now.mode);
  return held;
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

bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO changed = {};  // times of zero stay as they are
  changed.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &changed, sizeof changed) != 0;
}

bool take_attributes(HANDLE file, const Target& target) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  return set_attributes(file, (target.attributes & kKeptAttributes) | (basic.FileAttributes & FILE_ATTRIBUTE_ARCHIVE));
}

// The new file takes the old one's security and attributes before it takes
// its name, so that no moment shows the text to more users than before.
bool prepare(HANDLE file, const Target& target) { return take_security(file, target) && take_attributes(file, target); }

// "tmp.cmd" after a refusal: its owner's alone, and not hidden, whatever
// the target was.
int refuse(HANDLE file) {
  make_owner_only(file);
  set_attributes(file, FILE_ATTRIBUTE_NORMAL);
  return -1;
}

// The name a file moves to, in the system's own form, made before the hold
// goes so that nothing but the move itself follows its release.
alignas(8) unsigned char g_rename[sizeof(FILE_RENAME_INFO) + (MAX_PATH + 16) * sizeof(WCHAR)];

bool name_for_move(const char* to) {
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(g_rename);
  auto* const out = reinterpret_cast<WCHAR*>(g_rename + offsetof(FILE_RENAME_INFO, FileName));
  wchar_t wide[MAX_PATH + 1];
  wchar_t full[MAX_PATH + 1];
  const int converted = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, to, -1, wide, MAX_PATH + 1);
  const DWORD length = converted > 0 ? GetFullPathNameW(wide, MAX_PATH + 1, full, nullptr) : 0;
  if (length == 0 || length > MAX_PATH) return false;
  // \??\C:\... or \??\UNC\server\...
  const wchar_t* rest = full;
  const wchar_t* prefix = L"\\??\\";
  if (full[0] == L'\\' && full[1] == L'\\') {
    if (full[2] == L'.') return false;  // a device
    if (full[2] == L'?' && full[3] == L'\\') {
      rest = full + 4;
    } else {
      prefix = L"\\??\\UNC\\";
      rest = full + 2;
    }
  }
  std::size_t at = 0;
  for (const wchar_t* c = prefix; *c != L'\0'; ++c) out[at++] = *c;
  for (const wchar_t* c = rest; *c != L'\0'; ++c) out[at++] = *c;
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(at * sizeof(WCHAR));
  return true;
}

// Puts the open file in the place of the name made ready, in one step: by
// its handle, so that it is this very file that moves, whatever name leads
// to it now.
bool move_by_handle(HANDLE file) {
  return SetFileInformationByHandle(file, FileRenameInfo, g_rename, sizeof g_rename) != 0;
}

// A program that waited for the hold to go acts the moment it has gone. A
// short pause lets it, so that the last look sees its change (or its opening
// makes the move fail) rather than the move overwriting it.
constexpr DWORD kSettleMilliseconds = 25;

// Lets go of the hold, and then looks whether `to` is still the file that
// was read, unchanged.
bool let_go_and_look(HANDLE held, Handle* read_held, const char* to, const FileState& original) {
  let_go(held, read_held);
  Sleep(kSettleMilliseconds);
  const HANDLE look = open_for_look(to);
  if (look == INVALID_HANDLE_VALUE) return false;
  FileState now;
  const bool same = describe_handle(look, &now) && same_state(now, original);
  CloseHandle(look);
  // Then the quickest look there is, size and write time by name (where the
  // host can answer it without a round trip), right before the move.
  WIN32_FILE_ATTRIBUTE_DATA quick;
  return same && GetFileAttributesExA(to, GetFileExInfoStandard, &quick) &&
         join(quick.nFileSizeHigh, quick.nFileSizeLow) == original.size &&
         static_cast<long long>(join(quick.ftLastWriteTime.dwHighDateTime, quick.ftLastWriteTime.dwLowDateTime)) ==
             original.modified;
}

bool copy_all(HANDLE from, HANDLE to) {
  static unsigned char buffer[1 << 16];
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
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

// A new hidden file beside `to`, its owner's alone and opened by us alone,
// with delete access, so that it can go again through this very handle.
HANDLE create_beside(const char* to, char (&name)[MAX_PATH]) {
  constexpr DWORD kAccess = kWriterAccess | WRITE_OWNER | DELETE;
  SECURITY_ATTRIBUTES* const only = owner_only();
  if (only == nullptr) return INVALID_HANDLE_VALUE;
  const std::size_t length = folder_length(to);
  unsigned seed = GetCurrentProcessId() * 2654435761U ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245U + 12345U;
    const int written =
        std::snprintf(name, sizeof name, "%.*s.cmdmute-%06x", static_cast<int>(length), to, (seed >> 8) & 0xFFFFFFU);
    if (written < 0 || written >= static_cast<int>(sizeof name)) return INVALID_HANDLE_VALUE;
    const HANDLE file = CreateFileA(name, kAccess, 0, only, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    return file;
  }
  return INVALID_HANDLE_VALUE;
}

// A move cannot cross volumes (nor, under some hosts, file systems), so the
// text is first copied to a new file beside the target, which then takes
// its place there by the same steps. "tmp.cmd" goes once it has.
int replace_across(HANDLE written, HANDLE held, Handle* read_held, const char* to, const FileState& original,
                   const Target& target) {
  char temp[MAX_PATH];
  const HANDLE out = create_beside(to, temp);
  if (out == INVALID_HANDLE_VALUE) {
    let_go(held, read_held);
    return -1;
  }
  const bool ready = copy_all(written, out) && FlushFileBuffers(out) && prepare(out, target) && name_for_move(to);
  const bool moved = let_go_and_look(held, read_held, to, original) && ready && move_by_handle(out);
  if (!moved) drop(out);
  CloseHandle(out);
  if (!moved) return -1;
  drop_fresh(written);
  return 0;
}

int win_replace(Handle written, Handle* read_held, const char*, const char* to, const FileState& original) {
  const HANDLE file = handle_of(written);
  // A device or a pipe keeps its name.
  if (written == kNoHandle || (original.mode & kNotDiskFile) != 0 || !deletable(GetFileAttributesA(to))) return -1;
  Target& target = g_target;
  // What another program wrote since the read must not be overwritten.
  HANDLE held = hold_target(read_held, to, original, &target);
  if (held == INVALID_HANDLE_VALUE) return -1;
  FileState ours;
  if (!describe_handle(file, &ours)) {
    let_go(held, read_held);
    return -1;
  }
  if (ours.device != original.device) return replace_across(file, held, read_held, to, original, target) == 0 ? 0 : refuse(file);
  const HANDLE mover = reopen_for_delete(file);
  if (mover == INVALID_HANDLE_VALUE || !prepare(file, target) || !name_for_move(to)) {
    if (mover != INVALID_HANDLE_VALUE) CloseHandle(mover);
    let_go(held, read_held);
    return refuse(file);
  }
  // A file that is open cannot be replaced, so the hold goes first; the move
  // follows the last look at once. A writer that opens the file in between
  // makes the move fail; only one that opens, writes and closes in that
  // moment is not seen.
  const bool moved = let_go_and_look(held, read_held, to, original) && move_by_handle(mover);
  const DWORD error = GetLastError();
  CloseHandle(mover);
  if (moved) return 0;
  // Two file systems on one volume show only here (under wine).
  if (error == ERROR_NOT_SAME_DEVICE) {
    held = hold_target(read_held, to, original, &target);
    if (held != INVALID_HANDLE_VALUE && replace_across(file, held, read_held, to, original, target) == 0) return 0;
  }
  return refuse(file);
}

// Errors of a folder flush that say the file system has none to give, as
// against one that failed.
bool no_folder_flush(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The move changed folder entries, not the file's data, which sync() has put
// on disk already. The folder's own flush puts the entries, and on a
// journalling file system its log up to them, on disk. A file system that
// cannot flush a folder gives no more than its rename does.
int win_flush_folder(const char* name) {
  char folder[MAX_PATH + 2];
  std::size_t length = folder_length(name);
  if (length == 0 || length >= MAX_PATH) {
    folder[0] = '.';
    length = 1;
  } else {
    std::memcpy(folder, name, length);
    if (folder[length - 1] == ':') folder[length++] = '.';  // the drive's current folder
  }
  folder[length] = '\0';
  const HANDLE dir =
      CreateFileA(folder, FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return 0;
  const bool flushed = FlushFileBuffers(dir) != 0;
  const DWORD error = GetLastError();
  CloseHandle(dir);
  return flushed || no_folder_flush(error) ? 0 : -1;
}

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
