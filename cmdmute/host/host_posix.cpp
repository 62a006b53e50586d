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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The platform's read-only attribute: no write permission bit at all, for
// root as for anybody.
bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// What the ordinary delete may remove.
bool deletable(const struct stat& st) { return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && !read_only(st)); }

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

OpenResult posix_open_read(const char* name, Handle* out) {
  // Non-blocking, so that the opening of a pipe cannot wait on the open
  // itself; a device may act on a blocking one.
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure_from_errno();
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (S_ISFIFO(st.st_mode) && !wait_for_writer(fd)) ||
      !clear_nonblocking(fd) || lock_refused(fd, LOCK_SH)) {
    close(fd);
    return OpenResult::refused;
  }
  *out = Handle{fd, Access::read};
  return OpenResult::ok;
}

// A file this run has just created goes again when it turns out unusable,
// unless another run has taken it over in the meantime: one that holds
// either lock may be writing it, or (holding only the second kind, after
// its close) about to move it into place.
void drop_fresh(int fd, const char* name) {
  struct stat st;
  struct stat now;
  if (fstat(fd, &st) == 0 && !lock_refused(fd, LOCK_EX) && !write_lock_refused(fd) && lstat(name, &now) == 0 &&
      now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    unlink(name);
  }
}

OpenResult posix_create_rw(const char* name, Handle* out) {
  // Owner only: the text may be private, and replace() gives the final bits.
  int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  const bool fresh = fd >= 0;
  if (!fresh) {
    if (errno != EEXIST) return failure_from_errno();
    struct stat before;
    // Never open what is not a plain file: a device may act on being opened.
    // Never write another user's file either, not even as root: its owner
    // may hold it open, and read the text or write into the command file
    // through it.
    if (lstat(name, &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != geteuid()) {
      return OpenResult::refused;
    }
    fd = open(name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? OpenResult::too_many_open : OpenResult::refused;
  }
  struct stat st;
  struct stat now;
  // A file swapped in after the look above is closed before a byte of it
  // changes.
  const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (fresh || st.st_uid == geteuid()) &&
                      (fresh || !read_only(st)) &&
                      clear_nonblocking(fd) && !lock_refused(fd, LOCK_EX) && !write_lock_refused(fd) &&
                      // Another run may have moved the file away before we held it.
                      lstat(name, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                      // One that others could read must not receive the text.
                      (fresh || (fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0));
  if (!usable) {
    if (fresh) drop_fresh(fd, name);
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

int posix_sync(Handle file) { return fsync(static_cast<int>(file.value)) == 0 ? 0 : -1; }

int posix_close(Handle file) {
  const int fd = static_cast<int>(file.value);
  // A writer's exclusive lock ends here even where a hold keeps the file
  // open; a reader's shared one lasts as long as its hold.
  if (file.access == Access::write) flock(fd, LOCK_UN);
  return close(fd) == 0 ? 0 : -1;
}

Handle posix_hold(Handle file) {
  // A duplicate shares the locks, which last until the last of them closes.
  const int fd = fcntl(static_cast<int>(file.value), F_DUPFD_CLOEXEC, 3);
  return fd < 0 ? kNoHandle : Handle{fd, file.access};
}

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

void describe_stat(const struct stat& st, FileState* out) {
  out->device = st.st_dev;
  out->id = st.st_ino;
  out->size = static_cast<unsigned long long>(st.st_size);
  out->modified = nanoseconds(st.st_mtim);
  out->changed = nanoseconds(st.st_ctim);
  out->mode = st.st_mode & 07777;
  out->owner = st.st_uid;
  out->group = st.st_gid;
}

bool posix_describe(Handle file, FileState* out) {
  struct stat st;
  if (fstat(static_cast<int>(file.value), &st) != 0) return false;
  describe_stat(st, out);
  return true;
}

bool posix_is_device(Handle file) {
  struct stat st;
  return fstat(static_cast<int>(file.value), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool posix_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 || errno != ENOENT;
}

int posix_remove(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0 || !deletable(st)) return -1;
  return unlink(name) == 0 ? 0 : -1;
}

// The extended attributes that hold a file's ACLs. Only these are carried
// over: a user.* attribute may describe the old bytes, and a security label
// is the folder's policy to give.
constexpr const char* kAclNames[] = {"system.posix_acl_access", "system.posix_acl_default"};
constexpr std::size_t kAclCount = sizeof kAclNames / sizeof kAclNames[0];

// The ACLs of the file that was read, as the file system keeps them.
struct Acls {
  unsigned char bytes[kAclCount][8192];
  ssize_t size[kAclCount];  // 0 where there is none
};

Acls g_acls;

// False where an ACL is there but cannot be had: a replace without it could
// give the group's bits to the whole owning group.
bool read_acls(int fd, Acls* out) {
  for (std::size_t i = 0; i < kAclCount; ++i) {
    out->size[i] = fgetxattr(fd, kAclNames[i], out->bytes[i], sizeof out->bytes[i]);
    if (out->size[i] < 0) {
      if (errno != ENODATA && errno != ENOTSUP) return false;
      out->size[i] = 0;
    }
  }
  return true;
}

bool write_acls(int fd, const Acls& acls) {
  for (std::size_t i = 0; i < kAclCount; ++i) {
    if (acls.size[i] > 0 && fsetxattr(fd, kAclNames[i], acls.bytes[i], static_cast<std::size_t>(acls.size[i]), 0) != 0) {
      return false;
    }
  }
  return true;
}

// The new file may be read by no more users than the old one: its bits, its
// ACLs, and as root its owner too. A user who cannot keep the group drops
// the group's bits rather than give them to another group; the bits come
// last, so that they also bound what an ACL's entries grant.
bool take_permissions(int fd, const FileState& original, const Acls& acls) {
  unsigned long mode = original.mode;
  if (geteuid() == 0) {
    if (fchown(fd, static_cast<uid_t>(original.owner), static_cast<gid_t>(original.group)) != 0) return false;
  } else {
    mode &= 0777;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_gid != original.group && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(original.group)) != 0) {
      mode &= ~static_cast<unsigned long>(070);
    }
  }
  return write_acls(fd, acls) && fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

// Back to its owner's alone, and as root to root's own, after a refusal.
void make_private(int fd) {
  if (geteuid() == 0 && fchown(fd, geteuid(), getegid()) != 0) {
    // fchmod below still shuts everybody else out
  }
  for (const char* acl : kAclNames) fremovexattr(fd, acl);
  fchmod(fd, 0600);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Does `name` itself (not a link's target) lead to the file that `fd` holds?
bool leads_to(const char* name, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && same_file(held, named);
}

// Is `name` still the very file that was read, as it was then? A name may be
// a link to it. The status-change time counts only before an exchange, which
// changes it.
bool unchanged(const char* name, const FileState& original, bool with_change_time) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  FileState now;
  describe_stat(st, &now);
  return now.device == original.device && now.id == original.id && now.size == original.size &&
         now.modified == original.modified && (!with_change_time || now.changed == original.changed);
}

// The file system's answer for a step that it does not have, as opposed to
// one that it refused for this file.
bool not_had(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

int exchange(const char* a, const char* b) { return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }

// Renames `from` to `to` where that name is free. Without the file system's
// own step for it, the name is looked at first: only those who may change
// `to`'s folder could take it in between.
int move_to_free_name(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (!not_had(errno)) return -1;
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return errno == ENOENT ? rename(from, to) : -1;
}

// Length of the folder part of `name`, or 0 for the current folder.
std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return 0;
  return slash == name ? 1 : static_cast<std::size_t>(slash - name);
}

// A free-looking name ".cmdmute-XXXXXX" beside `to`, the X's at random.
bool hidden_name(const char* to, char (&out)[4096]) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  char tail[7];
  for (std::size_t i = 0; i < sizeof random; ++i) tail[i] = kLetters[random[i] % (sizeof kLetters - 1)];
  tail[6] = '\0';
  const std::size_t length = folder_length(to);
  const int written = length == 0 ? std::snprintf(out, sizeof out, "./.cmdmute-%s", tail)
                                  : std::snprintf(out, sizeof out, "%.*s/.cmdmute-%s", static_cast<int>(length), to, tail);
  return written > 0 && written < static_cast<int>(sizeof out);
}

bool copy_all(int from, int to) {
  static unsigned char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, at);
    if (got < 0) return false;
    if (got == 0) return true;
    if (write(to, buffer, static_cast<std::size_t>(got)) != got) return false;
    at += got;
  }
}

// What stands beside the command file as `hidden` goes back: the new text to
// "tmp.cmd" where that name is free (it is removed where not), a file that
// is not ours to where it came from.
void give_back(const char* hidden, const char* from) {
  if (move_to_free_name(hidden, from) != 0) unlink(hidden);
}

// A read lease on the file that was read, for the moments of the replace:
// the kernel grants it only while nobody has the file open for writing, and
// an opening for writing meanwhile waits until it is dropped, and shows. So
// a program that takes no lock cannot open the old file, and write into it
// after the check, unseen. Only the file's owner (or root) may take one,
// and not on every file system; without it that moment stays open. The
// kernel's notice of a break is a signal: one whose default is to be
// ignored.
enum class Lease { held, none, writers };

Lease take_lease(int fd) {
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return Lease::none;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::held;
  return errno == EAGAIN ? Lease::writers : Lease::none;
}

// Has a program begun to open the file for writing since the lease?
bool lease_broken(int fd, Lease lease) { return lease == Lease::held && fcntl(fd, F_GETLEASE) != F_RDLCK; }

void drop_lease(int fd, Lease lease) {
  if (lease == Lease::held) fcntl(fd, F_SETLEASE, F_UNLCK);
}

enum class Settled { replaced, refused, superseded };

// The file that was read, as the replace watches it.
struct Source {
  const FileState& state;
  int fd;  // read only, with the lease
  Lease lease;
  const Acls& acls;
};

// The new file `fd`, under `hidden` beside the command file `to`, takes its
// place. Where the file system exchanges two names in one step, it does so
// and then looks: the old file must be what was read, unchanged, and the new
// one must hold the name; if the old one is not, it gets its name back. Where
// it has no exchange, the look comes before a plain rename, and a change
// made between the two is lost.
Settled settle(int fd, const char* hidden, const char* to, const Source& source) {
  const FileState& original = source.state;
  // Private until it is sure: FILE's permissions only on the way to its name.
  if (!take_permissions(fd, original, source.acls) || fsync(fd) != 0) return Settled::refused;
  if (exchange(hidden, to) != 0) {
    if (!not_had(errno) || !unchanged(to, original, true) || lease_broken(source.fd, source.lease) ||
        rename(hidden, to) != 0) {
      return Settled::refused;
    }
    return Settled::replaced;
  }
  const bool placed = leads_to(to, fd);
  const bool was_read = unchanged(hidden, original, false) && !lease_broken(source.fd, source.lease);
  if (placed && was_read) {
    unlink(hidden);
    return Settled::replaced;
  }
  if (!placed) {
    // Another program has put a file of its own in the new one's place since
    // the exchange: its file stays, and what it replaced is gone as any
    // replaced file is.
    if (!leads_to(hidden, fd)) unlink(hidden);
    return was_read ? Settled::superseded : Settled::refused;
  }
  // The file had changed: the other program's file gets its name back. One
  // that yet another program saved over the name meanwhile is put back too.
  if (exchange(hidden, to) == 0 && !leads_to(hidden, fd) && exchange(hidden, to) == 0 && !leads_to(hidden, fd)) {
    unlink(hidden);
  }
  return Settled::refused;
}

// Another file system: the text is copied beside the command file, through
// the writer's descriptor, and the copy takes the command file's place.
int replace_across(int fd, const char* from, const char* to, const Source& source) {
  char hidden[4096];
  int out = -1;
  for (int attempt = 0; out < 0 && attempt < 8; ++attempt) {
    if (!hidden_name(to, hidden)) return -1;
    out = open(hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);  // owner only until the end
    if (out < 0 && errno != EEXIST) return -1;
  }
  if (out < 0) return -1;
  const Settled settled = copy_all(fd, out) ? settle(out, hidden, to, source) : Settled::refused;
  if (settled == Settled::refused && leads_to(hidden, out)) unlink(hidden);
  close(out);
  if (settled == Settled::refused) return -1;
  if (leads_to(from, fd)) unlink(from);
  return 0;
}

// The replace once the file that was read is leased, where it can be.
int replace_leased(int fd, const char* from, const char* to, const Source& source) {
  // The text moves beside the command file first, where only those who may
  // change the command file's folder can reach it: nobody who may only
  // write the current folder can swap it for a file of their own any more.
  char hidden[4096];
  int moved = -1;
  for (int attempt = 0; moved != 0 && attempt < 8; ++attempt) {
    if (!hidden_name(to, hidden)) return -1;
    moved = move_to_free_name(from, hidden);
    if (moved != 0 && errno != EEXIST) break;
  }
  if (moved != 0) return errno == EXDEV ? replace_across(fd, from, to, source) : -1;
  if (!leads_to(hidden, fd)) {
    // Somebody swapped "tmp.cmd" at the last moment: theirs goes back.
    give_back(hidden, from);
    return -1;
  }
  const Settled settled = settle(fd, hidden, to, source);
  if (settled != Settled::refused) return 0;
  make_private(fd);
  if (leads_to(hidden, fd)) give_back(hidden, from);
  return -1;
}

int posix_replace(Handle written, Handle* read_held, const char* from, const char* to, const FileState& original) {
  const Handle read = *read_held;
  if (written == kNoHandle || read == kNoHandle) return -1;
  const int fd = static_cast<int>(written.value);
  const int read_fd = static_cast<int>(read.value);
  struct stat st;
  // Only a plain file is replaced, decided on the file that was opened: a
  // device reached through a link keeps the link and the device.
  if (fstat(read_fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (lstat(to, &st) != 0 || !deletable(st)) return -1;
  Acls& acls = g_acls;
  if (!read_acls(read_fd, &acls)) return -1;
  // A file that another program holds open for writing may be written at
  // any moment: it keeps its place.
  const Source source{original, read_fd, take_lease(read_fd), acls};
  // "tmp.cmd" must still be this run's file, and the command file what was
  // read, before anything is moved.
  const int result = source.lease == Lease::writers || !leads_to(from, fd) || !unchanged(to, original, true)
                         ? -1
                         : replace_leased(fd, from, to, source);
  drop_lease(read_fd, source.lease);
  return result;
}

int posix_flush_folder(const char* name) {
  char folder[4096];
  const std::size_t length = folder_length(name);
  if (length >= sizeof folder) return -1;
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, name, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder we may not read cannot be flushed by us; the rename stands.
  if (fd < 0) return 0;
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  if (result == 0) return 0;
  // File systems that cannot flush a folder have nothing of it to lose.
  return error == EINVAL || error == EROFS || error == ENOTSUP || error == EBADF ? 0 : -1;
}

std::size_t posix_full_path(const char* name, std::size_t limit) {
  char directory[4096];
  if (getcwd(directory, sizeof directory) == nullptr) return 0;
  return posix_full_path_length(directory, name, limit);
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
    .sync = posix_sync,
    .close = posix_close,
    .hold = posix_hold,
    .describe = posix_describe,
    .is_device = posix_is_device,
    .exists = posix_exists,
    .remove = posix_remove,
    .replace = posix_replace,
    .flush_folder = posix_flush_folder,
    .full_path_length = posix_full_path,
    .raise_open_limit = posix_raise_open_limit,
};

}  // namespace

const FileSystem& native_file_system() { return kPosix; }

}  // namespace cmdmute::host
