// Windows backend: folders held by handle, and every look, creation, move
// and removal in them made relative to that handle (ntdll's NtCreateFile and
// NtSetInformationFile with a root folder; kernel32's own calls take only
// whole names).
//
// A held folder shares read and write but not delete: while it is held it
// cannot be renamed or removed, whatever happens to the folders above it.
// A file is moved and removed by its handle, so that it is the file held
// that takes the new name or goes. wine 8.0 moves by names all the same
// (still_named() says how far that goes), and the system by handle.
#include <cstddef>
#include <cstring>
#include <utility>

#include "host_win.h"

namespace cmdmute::host::win {

namespace {

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | SYNCHRONIZE;

// Names as the ANSI file calls read them.
UINT code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// One entry of a folder in the system's own form. The ANSI calls drop a
// name's trailing dots and blanks and NtCreateFile keeps them, so they go
// here too, that the two reach one file.
struct EntryName {
  wchar_t text[MAX_PATH + 1];
  USHORT bytes = 0;
};

// False for what is no single entry: a path, "." or "..", or nothing.
bool entry_name(const char* name, EntryName* out) {
  const int converted = MultiByteToWideChar(code_page(), MB_ERR_INVALID_CHARS, name, -1, out->text, MAX_PATH + 1);
  if (converted <= 1) return false;
  int length = converted - 1;
  while (length > 0 && (out->text[length - 1] == L'.' || out->text[length - 1] == L' ')) --length;
  if (length == 0) return false;
  for (int i = 0; i < length; ++i) {
    if (out->text[i] == L'\\' || out->text[i] == L'/') return false;
  }
  out->bytes = static_cast<USHORT>(length * sizeof(wchar_t));
  return true;
}

// Opens `name` in `folder` for synchronous use.
NTSTATUS open_in(HANDLE folder, const EntryName& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, PSECURITY_DESCRIPTOR security, Owned* out) {
  UNICODE_STRING text{name.bytes, name.bytes, const_cast<wchar_t*>(name.text)};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  const NTSTATUS status = NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                       share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) *out = Owned(opened);
  return status;
}

// The file index of an open file: cheap everywhere, where wine's volume
// number is a round trip to its mount manager.
bool index_of(HANDLE file, LONGLONG* out) {
  FILE_INTERNAL_INFORMATION info;
  IO_STATUS_BLOCK io;
  if (!NT_SUCCESS(NtQueryInformationFile(file, &io, &info, sizeof info, FileInternalInformation))) return false;
  *out = info.IndexNumber.QuadPart;
  return true;
}

bool same_file(HANDLE a, HANDLE b) {
  LONGLONG first = 0;
  LONGLONG second = 0;
  return index_of(a, &first) && index_of(b, &second) && first == second;
}

// A second opening of an open file, or of the entry `name` in `folder`
// where there is none, with delete access: what a move or a removal goes by.
// wine (8.0) opens again what the handle's name leads to by then, which
// may be another file: only the same file will do.
Owned deleter_of(Handle file, Handle folder, const char* name) {
  if (file != kNoHandle) {
    Owned again(ReOpenFile(handle_of(file), DELETE, kShareAll, 0));
    return again && same_file(again.get(), handle_of(file)) ? std::move(again) : Owned();
  }
  EntryName entry;
  Owned opened;
  if (entry_name(name, &entry)) {
    open_in(handle_of(folder), entry, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
            FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, &opened);
  }
  return opened;
}

// The full name of a held file or folder, as the system gives it back.
struct FullName {
  wchar_t text[1 << 15];
  DWORD length = 0;
};

// The part of a full name that says its volume: "\\?\C:" or
// "\\?\UNC\server\share".
DWORD volume_length(const FullName& name) {
  const wchar_t* const text = name.text;
  if (name.length >= 6 && text[5] == L':') return 6;
  int separators = 0;
  for (DWORD i = 0; i < name.length; ++i) {
    if (text[i] == L'\\' && ++separators == 6) return i;
  }
  return name.length;
}

bool same_volume(const FullName& a, const FullName& b) {
  const DWORD length = volume_length(a);
  return length == volume_length(b) &&
         CompareStringOrdinal(a.text, static_cast<int>(length), b.text, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// Does the name that `held` was opened by still lead to the file it holds?
// wine (8.0) moves what the names of the moved file and of the folder it
// goes to lead to at the moment of the move, and not the files held: a
// folder above either may have been renamed and another put in its place.
// So a move goes ahead only where both still lead to what is held; only a
// swap in the moment between this look and the move is not seen. The
// system itself moves what is held, and then the look always agrees. (The
// index alone will do: a file of another file system that happens to have
// the same one cannot be moved to or from the held one's.)
bool still_named(HANDLE held, FullName* name) {
  const DWORD capacity = sizeof name->text / sizeof *name->text;
  name->length = GetFinalPathNameByHandleW(held, name->text, capacity, 0);
  if (name->length == 0 || name->length >= capacity) return false;
  const Owned named(CreateFileW(name->text, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  LONGLONG index = 0;
  LONGLONG now = 0;
  return named && index_of(held, &index) && index_of(named.get(), &now) && index == now;
}

bool still_named(HANDLE held) {
  static FullName name;
  return still_named(held, &name);
}

NTSTATUS rename(HANDLE file, HANDLE folder, const EntryName& target, bool replace) {
  alignas(8) unsigned char buffer[offsetof(FILE_RENAME_INFORMATION, FileName) + sizeof target.text];
  auto* const info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer);
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = target.bytes;
  std::memcpy(buffer + offsetof(FILE_RENAME_INFORMATION, FileName), target.text, target.bytes);
  IO_STATUS_BLOCK io;
  const auto size = static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + target.bytes);
  return NtSetInformationFile(file, &io, info, size, FileRenameInformation);
}

// What an entry is at a glance: its size and write time, or nothing at
// all; enough to tell a change by any program.
struct Glance {
  bool found = false;
  LONGLONG size = 0;
  LONGLONG written = 0;
  friend bool operator==(const Glance&, const Glance&) = default;
};

bool glance_at(HANDLE file, Glance* out) {
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  *out = Glance{true, standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart};
  return true;
}

// The quickest look there is, one call without an opening: by the full
// name of the folder, which still_named() has just seen lead to the held
// one. (NtQueryFullAttributesFile relative to the folder would do, but
// wine 8.0 does not look relative to a folder there.) False where it
// could not be had.
bool glance(const FullName& folder, const EntryName& name, Glance* out) {
  static wchar_t path[sizeof FullName::text / sizeof(wchar_t) + MAX_PATH + 2];
  const std::size_t characters = name.bytes / sizeof(wchar_t);
  if (folder.length + 1 + characters >= sizeof path / sizeof *path) return false;
  std::memcpy(path, folder.text, folder.length * sizeof(wchar_t));
  std::size_t at = folder.length;
  if (at > 0 && path[at - 1] != L'\\') path[at++] = L'\\';
  std::memcpy(path + at, name.text, name.bytes);
  path[at + characters] = L'\0';
  WIN32_FILE_ATTRIBUTE_DATA data;
  *out = Glance{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const auto join = [](DWORD high, DWORD low) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
  };
  *out = Glance{true, join(data.nFileSizeHigh, data.nFileSizeLow),
                join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
  return true;
}

// What the last look at an entry saw. A move over that entry right after
// compares its own last glance with it, so that the time from the
// caller's last look to the move is watched whole: only a change made
// between that glance and the move itself is lost.
struct LastLook {
  HANDLE folder = nullptr;
  EntryName name;
  Glance seen;
};
LastLook g_last_look;

bool same_entry(HANDLE folder, const EntryName& name) {
  return g_last_look.folder == folder && g_last_look.name.bytes == name.bytes &&
         std::memcmp(g_last_look.name.text, name.text, name.bytes) == 0;
}

// By the handle itself where it may: a writer's has no delete access, and
// then a second opening of its file moves it. (wine asks for none, and
// keeps the name of the handle that moved alone up to date, which the next
// move of the same handle needs.)
MoveResult move(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file, bool replace) {
  EntryName target;
  if (!entry_name(to, &target)) return MoveResult::failed;
  // What is replaced must not change while the move is made ready: where
  // the caller's last look was at that entry, what it saw must still hold
  // at the last moment, however long the checks below take.
  const bool looked = replace && same_entry(handle_of(to_folder), target);
  const Glance before = looked ? g_last_look.seen : Glance{};
  g_last_look.folder = nullptr;
  Owned opened = file != kNoHandle ? Owned() : deleter_of(file, from_folder, from);
  const HANDLE mover = file != kNoHandle ? handle_of(file) : opened.get();
  static FullName moved;
  static FullName there;
  if (mover == nullptr || !still_named(mover, &moved) || !still_named(handle_of(to_folder), &there)) {
    return MoveResult::failed;
  }
  // The system moves nothing between volumes. wine may show two drives
  // on one file system of its host, and move between them: the file would
  // then take the other volume's number, and no longer be seen as itself.
  if (!same_volume(moved, there)) return MoveResult::across;
  Glance now;
  if (looked && (!glance(there, target, &now) || now != before)) return MoveResult::failed;
  NTSTATUS status = rename(mover, handle_of(to_folder), target, replace);
  // Refused for want of delete access, or because the file replaced is
  // open: the second try must not replace a change made meanwhile by the
  // program that had it open.
  if (status == STATUS_ACCESS_DENIED && file != kNoHandle) {
    opened = deleter_of(file, from_folder, from);
    if (!opened || (looked && (!glance(there, target, &now) || now != before))) {
      return MoveResult::failed;
    }
    status = rename(opened.get(), handle_of(to_folder), target, replace);
  }
  switch (status) {
    case STATUS_SUCCESS:
      return MoveResult::ok;
    case STATUS_OBJECT_NAME_COLLISION:
      return MoveResult::taken;
    case STATUS_NOT_SAME_DEVICE:
      return MoveResult::across;
    default:
      return MoveResult::failed;
  }
}

bool dispose(HANDLE file) {
  FILE_DISPOSITION_INFORMATION gone = {TRUE};
  IO_STATUS_BLOCK io;
  return NT_SUCCESS(NtSetInformationFile(file, &io, &gone, sizeof gone, FileDispositionInformation));
}

// Errors of a folder flush that say the file system has none to give, as
// against one that failed.
bool no_folder_flush(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

OpenResult win_open_folder(const char* name, Handle* out) {
  wchar_t wide[MAX_PATH + 3];
  const int converted = MultiByteToWideChar(code_page(), MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH + 1);
  if (converted <= 0) return OpenResult::refused;
  std::size_t length = static_cast<std::size_t>(converted) - 1;
  // A drive alone names the drive itself: its current folder is "X:.".
  if (length == 0 || wide[length - 1] == L':') wide[length++] = L'.';
  wide[length] = L'\0';
  // FILE_FLAG_BACKUP_SEMANTICS, or folders are refused.
  Owned folder(CreateFileW(wide, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return failure_from(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return OpenResult::refused;
  }
  *out = number_of(folder.release(), Access::folder);
  return OpenResult::ok;
}

// Opened for its attributes alone, sharing everything: the look stands in
// nobody's way, and it is closed before anything else happens.
LookResult win_look_in(Handle folder, const char* name, bool follow, FileState* out) {
  EntryName entry;
  if (!entry_name(name, &entry)) return LookResult::failed;
  g_last_look.folder = nullptr;
  Owned look;
  const NTSTATUS status = open_in(handle_of(folder), entry, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                  follow ? 0 : FILE_OPEN_REPARSE_POINT, nullptr, &look);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
      status == STATUS_NO_SUCH_FILE) {
    return LookResult::missing;
  }
  if (!NT_SUCCESS(status) || !describe(look.get(), out)) return LookResult::failed;
  // Taken last, so that it is no older than what the caller judges by.
  Glance seen;
  if (glance_at(look.get(), &seen)) g_last_look = LastLook{handle_of(folder), entry, seen};
  return LookResult::ok;
}

MoveResult win_move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  return move(from_folder, from, to_folder, to, file, false);
}

// A file that some process holds open, even only to look at it, is not
// replaced (failed).
MoveResult win_move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  return move(from_folder, from, to_folder, to, file, true);
}

// The entry goes when the last handle on the file closes; a read-only file
// or a folder is refused, as by the ordinary delete. By the handle itself
// where it has delete access, else as a move goes. wine removes the name
// the handle was opened by at the close, and only where it still leads to
// the file: where it does not, the file stays, and this says so.
int win_remove_in(Handle folder, const char* name, Handle file) {
  if (file != kNoHandle) {
    if (!still_named(handle_of(file))) return -1;
    if (dispose(handle_of(file))) return 0;
  }
  const Owned deleter = deleter_of(file, folder, name);
  return deleter && still_named(deleter.get()) && dispose(deleter.get()) ? 0 : -1;
}

// As a writer opens, with delete access besides, so that the file can go
// again, or move, by this very handle.
OpenResult win_create_in(Handle folder, const char* name, Handle* out) {
  SECURITY_ATTRIBUTES* const only = owner_only();
  EntryName entry;
  if (only == nullptr || !entry_name(name, &entry)) return OpenResult::refused;
  Owned file;
  const NTSTATUS status = open_in(handle_of(folder), entry, kWriterAccess | WRITE_OWNER | DELETE, kWriterShare,
                                  FILE_CREATE, FILE_NON_DIRECTORY_FILE, only->lpSecurityDescriptor, &file);
  if (NT_SUCCESS(status)) {
    *out = number_of(file.release(), Access::write);
    return OpenResult::ok;
  }
  if (status == STATUS_OBJECT_PATH_NOT_FOUND) return OpenResult::not_found;
  if (status == STATUS_TOO_MANY_OPENED_FILES) return OpenResult::too_many_open;
  return OpenResult::refused;
}

// The folder's own flush puts its entries, and on a journalling file system
// its log up to them, on disk. A file system that cannot flush a folder
// gives no more than its rename does.
int win_flush_folder(Handle folder) {
  if (FlushFileBuffers(handle_of(folder))) return 0;
  return no_folder_flush(GetLastError()) ? 0 : -1;
}

}  // namespace cmdmute::host::win
