// POSIX backend of cmdmute's host layer.
//
// Share modes are advisory locks here: a reader holds a shared lock and a
// writer an exclusive one, so a writer is refused on a file that a reader or
// another writer holds, whatever name leads to it. Other programs that take
// no locks are not shut out.
//
// A writer also takes a write lock of a second kind, which readers do not
// ask about. A hold keeps that one alone past close, so that the file stays
// shut to other writers even after it has become somebody's command file,
// while readers may already open it there.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "full_path_posix.h"
#include "host.h"

namespace cmdmute::host {

namespace {

OpenResult failure_from_errno() {
  if (errno == EMFILE || errno == ENFILE) return OpenResult::too_many_open;
  if (errno == ENOENT) return OpenResult::not_found;
  return OpenResult::refused;
}

// A lock refused because another holds it; a file system without locks
// cannot shut anybody out and is used as it is.
bool lock_refused(int fd, int operation) { return flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

// The second kind: a write lock on the whole file, owned by the open file.
bool write_lock_refused(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
}

// The openings here set no other flag that F_SETFL changes (O_APPEND,
// O_ASYNC, O_DIRECT, O_NOATIME), so that none need be read first.
bool clear_nonblocking(int fd) { return fcntl(fd, F_SETFL, 0) == 0; }

// The platform's read-only attribute: no write permission bit at all, for
// root as for anybody.
bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::plain;
  if (S_ISLNK(mode)) return FileKind::link;
  if (S_ISDIR(mode)) return FileKind::folder;
  // A block device is read as a file is: only a stream ends at its first
  // 0x1A.
  if (S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::device;
  return FileKind::other;
}

void describe_stat(const struct stat& st, FileState* out) {
  out->device = st.st_dev;
  out->id = st.st_ino;
  out->size = static_cast<unsigned long long>(st.st_size);
  out->modified = nanoseconds(st.st_mtim);
  out->changed = nanoseconds(st.st_ctim);
  out->kind = kind_of(st.st_mode);
  out->read_only = read_only(st);
}

// A named pipe is read as its writer writes it, whether that opened it
// before the run or comes later: the wait ends with its first bytes, or
// with the end of a writer that came after the opening. (A pipe without a
// writer reads as ended at once.)
bool wait_for_writer(int fd) {
  struct pollfd wanted = {fd, POLLIN, 0};
  for (;;) {
    if (poll(&wanted, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

OpenResult posix_open_read(const char* name, Handle* out, FileState* state) {
  // Non-blocking, so that the opening of a pipe cannot wait on the open
  // itself; a device may act on a blocking one.
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure_from_errno();
  struct stat st;
  // One look, once writers are out: what it says holds for the whole read.
  // A plain file's reads never wait, so its flag stays as it is.
  if (lock_refused(fd, LOCK_SH) || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (S_ISFIFO(st.st_mode) && !wait_for_writer(fd)) || (!S_ISREG(st.st_mode) && !clear_nonblocking(fd))) {
    close(fd);
    return OpenResult::refused;
  }
  describe_stat(st, state);
  *out = Handle{fd, Access::read};
  return OpenResult::ok;
}

// A look that failed is asked once more: an error may pass.
int lstat_again(const char* name, struct stat* out) { return lstat(name, out) == 0 ? 0 : lstat(name, out); }

// A file this run has just created goes again when it turns out unusable,
// unless another run has taken it over in the meantime: one that holds
// either lock may be writing it, or (holding only the second kind, after
// its close) about to move it into place.
void drop_fresh(int fd, const char* name) {
  struct stat st;
  struct stat now;
  if (fstat(fd, &st) == 0 && !lock_refused(fd, LOCK_EX) && !write_lock_refused(fd) && lstat_again(name, &now) == 0 &&
      now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    unlink(name);
  }
}

// Holds a file just created for the run's writer: both locks, and still
// under `name` (another run may have moved it away before we held it).
bool take_fresh(int fd, const char* name) {
  struct stat st;
  struct stat now;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && !lock_refused(fd, LOCK_EX) &&
         !write_lock_refused(fd) && lstat_again(name, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Does a run hold the file: about to move it into place (the write lock of
// the second kind, kept by a hold), writing it (the exclusive lock) or
// reading it (the shared one)? Asked on a descriptor that may only read: the
// exclusive lock taken here stays until it closes, so that two runs cannot
// both take one file over. The second kind is asked first: the file of a run
// that holds it may by now stand under somebody's command file's name, and
// an exclusive lock on it, for however short a time, would shut out a run
// that reads that command file.
bool run_holds(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK) return true;
  return lock_refused(fd, LOCK_EX);
}

// A name beside `name` for a file that will take its place: ".cmdmute-"
// and six letters or digits at random, in `name`'s folder.
bool beside_name(const char* name, char* out, std::size_t size) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  const char* slash = strrchr(name, '/');
  const int folder = slash == nullptr ? 0 : static_cast<int>(slash - name + 1);
  char tail[7];
  for (std::size_t i = 0; i < sizeof random; ++i) tail[i] = kLetters[random[i] % (sizeof kLetters - 1)];
  tail[6] = '\0';
  const int length = snprintf(out, size, "%.*s.cmdmute-%s", folder, name, tail);
  return length > 0 && static_cast<std::size_t>(length) < size;
}

// An existing file under `name` is taken over only where the rules allow,
// and then never opened for writing: a file created now takes its place,
// so that a handle that somebody kept on the old one reaches nothing of the
// new text.
OpenResult replace_existing(const char* name, Handle* out) {
  struct stat before;
  // Never open what is not a plain file: a device may act on being opened.
  // Never another user's either, not even as root.
  if (lstat(name, &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != geteuid()) return OpenResult::refused;
  const int old = open(name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) return errno == EMFILE || errno == ENFILE ? OpenResult::too_many_open : OpenResult::refused;
  struct stat st;
  if (fstat(old, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() || read_only(st) ||
      st.st_dev != before.st_dev || st.st_ino != before.st_ino || run_holds(old)) {
    close(old);
    return OpenResult::refused;
  }
  char fresh_name[4096];
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (!beside_name(name, fresh_name, sizeof fresh_name)) break;
    fd = open(fresh_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const OpenResult failure = failure_from_errno();
    close(old);
    return failure == OpenResult::not_found ? OpenResult::refused : failure;
  }
  // The old file must still stand under the name right before the rename:
  // whoever could change it in between can change the folder anyway.
  struct stat now;
  const bool placed = take_fresh(fd, fresh_name) && lstat(name, &now) == 0 && now.st_dev == st.st_dev &&
                      now.st_ino == st.st_ino && rename(fresh_name, name) == 0;
  close(old);
  if (!placed) {
    drop_fresh(fd, fresh_name);
    close(fd);
    return OpenResult::refused;
  }
  *out = Handle{fd, Access::write};
  return OpenResult::ok;
}

OpenResult posix_create_rw(const char* name, Handle* out) {
  // Owner only: the text may be private, and the replace gives the final
  // bits.
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? replace_existing(name, out) : failure_from_errno();
  if (!take_fresh(fd, name)) {
    drop_fresh(fd, name);
    close(fd);
    return OpenResult::refused;
  }
  *out = Handle{fd, Access::write};
  return OpenResult::ok;
}

OpenResult posix_create_new(const char* name, Handle* out) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENOENT ? OpenResult::refused : failure_from_errno();
  *out = Handle{fd, Access::write};
  return OpenResult::ok;
}

long posix_read(Handle file, void* buffer, std::size_t size) { return read(static_cast<int>(file.value), buffer, size); }

long posix_write(Handle file, const void* buffer, std::size_t size) {
  return write(static_cast<int>(file.value), buffer, size);
}

// No descriptor is ever duplicated, so that its close ends its locks.
int posix_close(Handle file) { return close(static_cast<int>(file.value)) == 0 ? 0 : -1; }

// Only the exclusive lock goes: a reader's shared one is let in, and the
// write lock of the second kind still tells other runs that this one holds
// the file.
int posix_end_writing(Handle file) { return flock(static_cast<int>(file.value), LOCK_UN) == 0 ? 0 : -1; }

int fd_of(Handle handle) { return static_cast<int>(handle.value); }

bool posix_look_at(Handle file, FileState* out) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return false;
  describe_stat(st, out);
  return true;
}

LookResult posix_look_in(Handle folder, const char* name, bool follow, FileState* out) {
  struct stat st;
  if (fstatat(fd_of(folder), name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? LookResult::missing : LookResult::failed;
  }
  describe_stat(st, out);
  return LookResult::ok;
}

bool posix_is_device(Handle file) {
  struct stat st;
  return fstat(fd_of(file), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool posix_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
}

OpenResult posix_open_folder(const char* name, Handle* out) {
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be searched but not read is still moved in; it is
  // flushed with its whole file system.
  if (fd < 0 && errno == EACCES) fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure_from_errno();
  *out = Handle{fd, Access::folder};
  return OpenResult::ok;
}

// The file system's answer for a step that it does not have, as opposed to
// one that it refused for this file.
bool not_had(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

MoveResult move_failure(int error) {
  if (error == EEXIST) return MoveResult::taken;
  if (error == EXDEV) return MoveResult::across;
  return MoveResult::failed;
}

// Does `name` in `folder` itself lead to the file that `held` describes?
// Asked of the name, not of the held descriptor, whose attributes a file
// system may keep cached.
bool named_by(int folder, const char* name, const struct stat& held, struct stat* named) {
  return fstatat(folder, name, named, AT_SYMLINK_NOFOLLOW) == 0 && named->st_dev == held.st_dev &&
         named->st_ino == held.st_ino;
}

bool named_by(int folder, const char* name, const struct stat& held) {
  struct stat named;
  return named_by(folder, name, held, &named);
}

constexpr long kFuseMagic = 0x65735546;

// FUSE's library keeps a removed name of a file that is still open, as
// ".fuse_hidden..." in the same folder, until the last close: names that
// count as links, though nobody made them. Not on other file systems,
// where anybody who may write the folder could choose such a name.
nlink_t hidden_by_fuse(int folder, const struct stat& held) {
  struct statfs where;
  if (fstatfs(folder, &where) != 0 || static_cast<long>(where.f_type) != kFuseMagic) return 0;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  alignas(8) static char entries[1 << 15];
  constexpr char kHidden[] = ".fuse_hidden";
  nlink_t hidden = 0;
  for (ssize_t got; (got = getdents64(listing, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strncmp(entry->d_name, kHidden, sizeof kHidden - 1) == 0 && named_by(folder, entry->d_name, held)) {
        ++hidden;
      }
    }
  }
  close(listing);
  return hidden;
}

// Is `to` the held file's one name, now that `from` in `from_folder` has
// gone?
bool only_name(int to_folder, const char* to, int from_folder, const struct stat& held) {
  struct stat named;
  return named_by(to_folder, to, held, &named) &&
         (named.st_nlink == 1 || named.st_nlink - hidden_by_fuse(from_folder, held) == 1);
}

// The held file gets the new name through its descriptor, so that it is
// this very file that moves, whatever another user has put under `from`
// meanwhile; `from` then goes where it still leads to it. false where the
// host cannot (no /proc, a file system without links): then by name.
bool link_by_handle(Handle from_folder, const char* from, Handle to_folder, const char* to, int fd, MoveResult* out) {
  char own[40];
  snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  struct stat held;
  if (fstat(fd, &held) != 0) return false;
  if (linkat(AT_FDCWD, own, fd_of(to_folder), to, AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST || errno == EXDEV) {
      *out = move_failure(errno);
      return true;
    }
    // Where `from` no longer leads to it, the file has been moved away or
    // lost its name, and a move by name would move another's.
    if (!named_by(fd_of(from_folder), from, held)) {
      *out = MoveResult::failed;
      return true;
    }
    return false;
  }
  // Its old name must go before it can take anybody's permissions, and no
  // other may be left: where somebody moved it away, or linked it, it stays
  // there, its owner's alone, and the new name goes again. Where its old
  // name went already, it first gets that back, so that it keeps the name
  // the caller knows it by; where that is taken meanwhile, it keeps the new
  // one rather than lose its last.
  const bool unnamed = named_by(fd_of(from_folder), from, held) && unlinkat(fd_of(from_folder), from, 0) == 0;
  const bool moved = unnamed && only_name(fd_of(to_folder), to, fd_of(from_folder), held);
  if (!moved && (!unnamed || linkat(AT_FDCWD, own, fd_of(from_folder), from, AT_SYMLINK_FOLLOW) == 0)) {
    unlinkat(fd_of(to_folder), to, 0);
  }
  *out = moved ? MoveResult::ok : MoveResult::failed;
  return true;
}

MoveResult posix_move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  MoveResult linked = MoveResult::failed;
  // Within one folder a rename does as well: whoever could swap `from`
  // there can change the folder anyway, and the caller checks what moved.
  if (file != kNoHandle && from_folder != to_folder &&
      link_by_handle(from_folder, from, to_folder, to, fd_of(file), &linked)) {
    return linked;
  }
  if (renameat2(fd_of(from_folder), from, fd_of(to_folder), to, RENAME_NOREPLACE) == 0) return MoveResult::ok;
  return not_had(errno) ? MoveResult::not_had : move_failure(errno);
}

// The entry is compared right before the rename: whoever could change it
// in between can change the folder anyway.
MoveResult posix_move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle,
                           const FileState* expected) {
  if (expected == nullptr) {
    if (renameat2(fd_of(from_folder), from, fd_of(to_folder), to, RENAME_NOREPLACE) == 0) return MoveResult::ok;
    if (!not_had(errno)) return move_failure(errno);
  }
  struct stat st;
  if (fstatat(fd_of(to_folder), to, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return MoveResult::failed;
    if (expected != nullptr) return MoveResult::changed;
  } else if (expected == nullptr) {
    return MoveResult::taken;
  } else if (st.st_dev != expected->device || st.st_ino != expected->id ||
             static_cast<unsigned long long>(st.st_size) != expected->size || nanoseconds(st.st_mtim) != expected->modified) {
    return MoveResult::changed;
  }
  if (renameat(fd_of(from_folder), from, fd_of(to_folder), to) == 0) return MoveResult::ok;
  return move_failure(errno);
}

MoveResult posix_exchange(Handle folder, const char* a, const char* b) {
  if (renameat2(fd_of(folder), a, fd_of(folder), b, RENAME_EXCHANGE) == 0) return MoveResult::ok;
  return not_had(errno) ? MoveResult::not_had : MoveResult::failed;
}

int posix_remove_in(Handle folder, const char* name, Handle) { return unlinkat(fd_of(folder), name, 0) == 0 ? 0 : -1; }

OpenResult posix_create_in(Handle folder, const char* name, Handle* out) {
  const int fd = openat(fd_of(folder), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return failure_from_errno();
  // Unlocked: the run holds it by its handle alone.
  *out = Handle{fd, Access::read};
  return OpenResult::ok;
}

// The text is read through an opening of its own of the held file, not
// through the writer's: fusefat hands back zeros for what is read through
// the descriptor that wrote it.
bool posix_copy(Handle from, Handle to) {
  static unsigned char buffer[1 << 18];
  char own[40];
  snprintf(own, sizeof own, "/proc/self/fd/%d", fd_of(from));
  const int reopened = open(own, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const int source = reopened >= 0 ? reopened : fd_of(from);
  bool copied = false;
  for (off_t at = 0;;) {
    const ssize_t got = pread(source, buffer, sizeof buffer, at);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    if (write(fd_of(to), buffer, static_cast<std::size_t>(got)) != got) break;
    at += got;
  }
  if (reopened >= 0) close(reopened);
  return copied;
}

// The extended attribute that holds a file's ACL. Only this is carried
// over: a user.* attribute may describe the old bytes, a security label is
// the folder's policy to give, and a default ACL applies to folders only.
constexpr const char* kAclName = "system.posix_acl_access";

// How a file's permissions lie in a Security: this header, then the ACL as
// the file system keeps it.
struct SecurityHeader {
  unsigned mode;
  unsigned owner;
  unsigned group;
  unsigned acl_size;  // 0 where there is none
};
constexpr std::size_t kAclAt = (sizeof(SecurityHeader) + 7) / 8 * 8;
constexpr std::size_t kAclRoom = sizeof Security::bytes - kAclAt;

// The file system's answer where a file has no ACL, or it keeps none.
bool no_acl(int error) { return error == ENODATA || error == ENOTSUP || error == ENOSYS; }

// False where an ACL is there but cannot be had: a replace without it could
// give the group's bits to the whole owning group.
bool posix_read_security(Handle file, Security* out) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return false;
  SecurityHeader header{st.st_mode & 07777, st.st_uid, st.st_gid, 0};
  const ssize_t size = fgetxattr(fd_of(file), kAclName, out->bytes + kAclAt, kAclRoom);
  if (size < 0 && !no_acl(errno)) return false;
  header.acl_size = size < 0 ? 0 : static_cast<unsigned>(size);
  std::memcpy(out->bytes, &header, sizeof header);
  out->size = kAclAt + header.acl_size;
  return true;
}

// A file system that keeps no owners or modes refuses to set them (ENOSYS,
// EPERM, EOPNOTSUPP): what counts is what the file has, so after any
// refusal it is looked at.
// An owner of -1 is left as it is, as fchown(2) does.
bool owned_so(int fd, uid_t owner, gid_t group) {
  struct stat st;
  return fchown(fd, owner, group) == 0 ||
         (fstat(fd, &st) == 0 && (owner == static_cast<uid_t>(-1) || st.st_uid == owner) && st.st_gid == group);
}

bool mode_so(int fd, mode_t mode) {
  struct stat st;
  return fchmod(fd, mode) == 0 || (fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode);
}

// Exactly the ACL that was read, or none: a file created in a folder with
// a default ACL has inherited its entries, which the mode set next would
// widen.
bool without_acl(int fd) {
  if (fremovexattr(fd, kAclName) == 0 || no_acl(errno)) return true;
  // Refused: then only where it has none after all.
  char probe[1];
  return fgetxattr(fd, kAclName, probe, 0) < 0 && no_acl(errno);
}

bool acl_so(int fd, const Security& security, unsigned size) {
  return size > 0 ? fsetxattr(fd, kAclName, security.bytes + kAclAt, size, 0) == 0 : without_acl(fd);
}

// The new file may be read by no more users than the old one: its bits, its
// ACL, and as root its owner too. A user who cannot keep the group drops
// the group's bits rather than give them to another group; the bits come
// last, so that they also bound what the ACL's entries grant.
bool posix_write_security(Handle file, const Security& security) {
  const int fd = fd_of(file);
  SecurityHeader header;
  std::memcpy(&header, security.bytes, sizeof header);
  mode_t mode = header.mode;
  if (geteuid() == 0) {
    if (!owned_so(fd, header.owner, header.group)) return false;
  } else {
    mode &= 0777;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_gid != header.group && !owned_so(fd, static_cast<uid_t>(-1), header.group)) {
      mode &= ~static_cast<mode_t>(070);
    }
  }
  return acl_so(fd, security, header.acl_size) && mode_so(fd, mode);
}

// Back to its owner's alone, and as root to root's own: -1 where it may
// still be another's, or others' to read.
int posix_make_private(Handle file) {
  const int fd = fd_of(file);
  const bool owned = geteuid() != 0 || owned_so(fd, geteuid(), getegid());
  const bool acl = without_acl(fd);
  const bool mode = mode_so(fd, 0600);
  return owned && acl && mode ? 0 : -1;
}

int posix_flush(Handle file) { return fsync(fd_of(file)) == 0 ? 0 : -1; }

int posix_flush_folder(Handle folder, Handle file) {
  if (fsync(fd_of(folder)) == 0) return 0;
  // A folder held for searching only cannot be flushed by its descriptor:
  // its whole file system is, through the file.
  if (errno == EBADF) return syncfs(fd_of(file)) == 0 ? 0 : -1;
  // File systems that cannot flush a folder have nothing of it to lose.
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : -1;
}

// A read lease on the file that was read: the kernel grants it only while
// nobody has the file open for writing, and an opening for writing
// meanwhile waits until it is dropped, and shows. Only the file's owner (or
// root) may take one, and not on every file system. The kernel's notice of
// a break is a signal: one whose default is to be ignored.
GuardResult posix_guard(Handle read) {
  const int fd = fd_of(read);
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return GuardResult::none;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return GuardResult::held;
  return errno == EAGAIN ? GuardResult::writers : GuardResult::none;
}

bool posix_guard_broken(Handle read) { return fcntl(fd_of(read), F_GETLEASE) != F_RDLCK; }

void posix_unguard(Handle read) { fcntl(fd_of(read), F_SETLEASE, F_UNLCK); }

// A folder held for searching only takes no lock (EBADF).
GuardResult posix_lock_folder(Handle folder) {
  if (flock(fd_of(folder), LOCK_EX | LOCK_NB) == 0) return GuardResult::held;
  return errno == EWOULDBLOCK ? GuardResult::writers : GuardResult::none;
}

void posix_unlock_folder(Handle folder) { flock(fd_of(folder), LOCK_UN); }

bool posix_random_bytes(void* buffer, std::size_t size) {
  return getrandom(buffer, size, 0) == static_cast<ssize_t>(size);
}

void posix_pause(unsigned milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::size_t posix_full_path(const char* name, std::size_t limit) {
  // An absolute name needs nothing of the current folder, which may be
  // deep, or gone.
  if (name[0] == '/') return posix_full_path_length("/", name, limit);
  char directory[4096];
  if (getcwd(directory, sizeof directory) != nullptr) return posix_full_path_length(directory, name, limit);
  return errno == ENAMETOOLONG || errno == ERANGE ? posix_deep_full_path_length(name, limit) : 0;
}

bool posix_raise_open_limit(int by) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = limit.rlim_cur + static_cast<rlim_t>(by);
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

constexpr FileSystem kPosix = {
    .open_read = posix_open_read,
    .create_rw = posix_create_rw,
    .create_new = posix_create_new,
    .read = posix_read,
    .write = posix_write,
    .close = posix_close,
    .end_writing = posix_end_writing,
    .is_device = posix_is_device,
    .exists = posix_exists,
    .look_at = posix_look_at,
    .look_in = posix_look_in,
    .open_folder = posix_open_folder,
    .move_new = posix_move_new,
    .move_over = posix_move_over,
    .exchange = posix_exchange,
    .remove_in = posix_remove_in,
    .create_in = posix_create_in,
    .copy = posix_copy,
    .read_security = posix_read_security,
    .write_security = posix_write_security,
    .make_private = posix_make_private,
    .flush = posix_flush,
    .flush_folder = posix_flush_folder,
    .guard = posix_guard,
    .guard_broken = posix_guard_broken,
    .unguard = posix_unguard,
    .lock_folder = posix_lock_folder,
    .unlock_folder = posix_unlock_folder,
    .random_bytes = posix_random_bytes,
    .pause = posix_pause,
    .full_path_length = posix_full_path,
    .raise_open_limit = posix_raise_open_limit,
    .replaces_open_files = true,
    .drive_names = false,
};

}  // namespace

const FileSystem& native_file_system() { return kPosix; }

}  // namespace cmdmute::host
