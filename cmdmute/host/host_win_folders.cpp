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

bool same_file(HANDLE a, HANDLE b) {
  unsigned long long first = 0;
  unsigned long long second = 0;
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
  unsigned long long index = 0;
  unsigned long long now = 0;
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

// Opens `name` in `folder` in a way that counts in share modes, so that
// another program's delete and recreate of the file cannot fall within the
// opening. (An opening by attributes alone counts in none: wine 8.0 lets a
// delete through while it is open, leaves it pending, lets a new file of
// that name reopen the one going, and removes that with the opening's
// close.) With read access first, sharing no delete, so that a delete in
// that instant is refused and its program told; where a holder refuses
// that (one that has delete access itself, as a deleter at work, or the
// user may not read it), with delete access, sharing all: a delete then
// goes pending as the program asked, and any new file of the name is
// refused until the opening closes.
NTSTATUS open_counted(HANDLE folder, const EntryName& name, ULONG options, Owned* out) {
  const NTSTATUS status = open_in(folder, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, options, nullptr, out);
  if (status != STATUS_SHARING_VIOLATION && status != STATUS_ACCESS_DENIED) return status;
  return open_in(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, options, nullptr, out);
}

// Opens `name` in `folder` to look at it, counted where it can be. Where
// the file's holders allow no counted opening (a writer sharing nothing, or
// the run's own file, which keeps deleters out itself), by its attributes
// alone: a holder that shares no delete refuses every delete while it
// stays open.
NTSTATUS open_to_look(HANDLE folder, const EntryName& name, ULONG options, Owned* out) {
  const NTSTATUS status = open_counted(folder, name, options, out);
  if (status != STATUS_SHARING_VIOLATION && status != STATUS_ACCESS_DENIED) return status;
  return open_in(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, options, nullptr, out);
}

bool not_there(NTSTATUS status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
         status == STATUS_NO_SUCH_FILE;
}

// Is the entry `name` in `folder` (itself) still what `expected` says? By a
// counted opening only: the run no longer holds the file, and a delete and
// recreate by another program during a look by attributes would have the
// new file go with the look's close. A program that waited on the look
// acts right after it, which glance() sees. Where no counted opening can be
// had, somebody holds the file in a way that the move would be refused by
// too. The volume is the held folder's.
MoveResult compare(HANDLE folder, const EntryName& name, const FileState& expected) {
  Owned look;
  const NTSTATUS status = open_counted(folder, name, FILE_OPEN_REPARSE_POINT, &look);
  if (not_there(status)) return MoveResult::changed;
  unsigned long long id = 0;
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (!NT_SUCCESS(status) || !index_of(look.get(), &id) ||
      !GetFileInformationByHandleEx(look.get(), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(look.get(), FileBasicInfo, &basic, sizeof basic)) {
    return MoveResult::failed;
  }
  const DWORD volume = folder_volume(folder);
  return (volume == 0 || volume == expected.device) && id == expected.id &&
                 static_cast<unsigned long long>(standard.EndOfFile.QuadPart) == expected.size &&
                 basic.LastWriteTime.QuadPart == expected.modified
             ? MoveResult::ok
             : MoveResult::changed;
}

// The quickest look there is, one call without an opening, by the full
// name of the folder, which still_named() has just seen lead to the held
// one: the size and write time of what `name` in it is now. Taken after
// the look by handle has closed (the move refuses a target open anywhere),
// so that only a change between this and the move itself is lost. (wine
// 8.0 does not look relative to a folder in NtQueryFullAttributesFile.)
MoveResult glance(const FullName& folder, const EntryName& name, const FileState& expected) {
  static wchar_t path[sizeof FullName::text / sizeof(wchar_t) + MAX_PATH + 2];
  const std::size_t characters = name.bytes / sizeof(wchar_t);
  if (folder.length + 1 + characters >= sizeof path / sizeof *path) return MoveResult::failed;
  std::memcpy(path, folder.text, folder.length * sizeof(wchar_t));
  std::size_t at = folder.length;
  if (at > 0 && path[at - 1] != L'\\') path[at++] = L'\\';
  std::memcpy(path + at, name.text, name.bytes);
  path[at + characters] = L'\0';
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? MoveResult::changed : MoveResult::failed;
  }
  const auto join = [](DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; };
  return join(data.nFileSizeHigh, data.nFileSizeLow) == expected.size &&
                 static_cast<long long>(
                     join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)) == expected.modified
             ? MoveResult::ok
             : MoveResult::changed;
}

// Does the moved file still have a name? Where another file took the one it
// was moved to right after, it has none.
bool has_a_name(HANDLE file) {
  FILE_STANDARD_INFORMATION info;
  IO_STATUS_BLOCK io;
  return NT_SUCCESS(NtQueryInformationFile(file, &io, &info, sizeof info, FileStandardInformation)) &&
         info.NumberOfLinks > 0 && !info.DeletePending;
}

// wine moves by names, and a program of its host is bound by no share
// mode: one that swapped a file of its own in under `from` just before the
// move has had that file moved to `to`, while the run's file stays wherever
// it was put. So the move ends with a look at what `to` leads to. Where it
// is another file and the moved one still has a name, the other goes back
// under `from`, where its program put it, and the move counts as refused.
// Where the look cannot be had, the system's own answer stands.
MoveResult landed(HANDLE mover, unsigned long long moved, HANDLE from_folder, const char* from, HANDLE to_folder,
                  const EntryName& target) {
  Owned look;
  unsigned long long there = 0;
  if (!NT_SUCCESS(open_to_look(to_folder, target, FILE_OPEN_REPARSE_POINT, &look)) || !index_of(look.get(), &there) ||
      there == moved || !has_a_name(mover)) {
    return MoveResult::ok;
  }
  look = Owned();
  EntryName source;
  Owned misplaced;
  unsigned long long again = 0;
  if (from_folder != nullptr && entry_name(from, &source) &&
      NT_SUCCESS(open_in(to_folder, target, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                         FILE_OPEN_REPARSE_POINT, nullptr, &misplaced)) &&
      index_of(misplaced.get(), &again) && again == there) {
    rename(misplaced.get(), from_folder, source, false);
  }
  return MoveResult::failed;
}

// By the file's own handle, which holds delete access (the run's files
// share no deleting, so no second opening could have it); by a second
// opening of the entry where none is given. With `expected`, what `to`
// names is looked at once more right before the rename. (wine keeps the
// name of the handle that moved up to date, which its next move needs.)
MoveResult move(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file,
                const FileState* expected) {
  EntryName target;
  if (!entry_name(to, &target)) return MoveResult::failed;
  const Owned opened = file != kNoHandle ? Owned() : deleter_of(file, from_folder, from);
  const HANDLE mover = file != kNoHandle ? handle_of(file) : opened.get();
  static FullName moved;
  static FullName there;
  unsigned long long index = 0;
  if (mover == nullptr || !index_of(mover, &index) || !still_named(mover, &moved) ||
      !still_named(handle_of(to_folder), &there)) {
    return MoveResult::failed;
  }
  // The system moves nothing between volumes. wine may show two drives
  // on one file system of its host, and move between them: the file would
  // then take the other volume's number, and no longer be seen as itself.
  if (!same_volume(moved, there)) return MoveResult::across;
  if (expected != nullptr) {
    MoveResult seen = compare(handle_of(to_folder), target, *expected);
    if (seen == MoveResult::ok) seen = glance(there, target, *expected);
    if (seen != MoveResult::ok) return seen;
  }
  const NTSTATUS status = rename(mover, handle_of(to_folder), target, expected != nullptr);
  if (status == STATUS_SUCCESS) return landed(mover, index, handle_of(from_folder), from, handle_of(to_folder), target);
  // wine renames first and may fail after, where a folder above was renamed
  // in between: where `to` leads to the moved file now, it was moved.
  Owned look;
  unsigned long long now = 0;
  if (NT_SUCCESS(open_to_look(handle_of(to_folder), target, FILE_OPEN_REPARSE_POINT, &look)) &&
      index_of(look.get(), &now) && now == index) {
    return MoveResult::ok;
  }
  switch (status) {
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
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(folder.get(), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return OpenResult::refused;
  }
  note_volume(folder.get());
  *out = number_of(folder.release(), Access::folder);
  return OpenResult::ok;
}

// The look stands in the way of a deleter and of a program that opens the
// file sharing nothing, for the few calls it is open, and it is closed before
// anything else happens.
LookResult win_look_in(Handle folder, const char* name, bool follow, FileState* out) {
  EntryName entry;
  if (!entry_name(name, &entry)) return LookResult::failed;
  Owned look;
  const NTSTATUS status = open_to_look(handle_of(folder), entry, follow ? 0 : FILE_OPEN_REPARSE_POINT, &look);
  if (not_there(status)) return LookResult::missing;
  if (!NT_SUCCESS(status) || !describe(look.get(), out, handle_of(folder))) return LookResult::failed;
  return LookResult::ok;
}

MoveResult win_move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  return move(from_folder, from, to_folder, to, file, nullptr);
}

// A file that some process holds open, even only to look at it, is not
// replaced (failed).
MoveResult win_move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file,
                         const FileState* expected) {
  return move(from_folder, from, to_folder, to, file, expected);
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
int win_flush_folder(Handle folder, Handle) {
  if (FlushFileBuffers(handle_of(folder))) return 0;
  return no_folder_flush(GetLastError()) ? 0 : -1;
}

}  // namespace cmdmute::host::win
