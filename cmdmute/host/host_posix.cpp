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
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

OpenResult posix_open_read(const char* name, Handle* out) {
  // Non-blocking, so that a pipe with no writer cannot hold the open up.
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure_from_errno();
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !clear_nonblocking(fd) || lock_refused(fd, LOCK_SH)) {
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
    if (lstat(name, &before) != 0 || !S_ISREG(before.st_mode)) return OpenResult::refused;
    fd = open(name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? OpenResult::too_many_open : OpenResult::refused;
  }
  struct stat st;
  struct stat now;
  const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (fresh || !read_only(st)) &&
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

// The new file may be read by no more users than the old one: its bits, and
// as root its owner too. A user who cannot keep the group drops the group's
// bits rather than give them to another group.
bool take_permissions(int fd, const FileState& original) {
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
  return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

// Does `name` still lead to the file that `fd` holds?
bool leads_to(const char* name, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The new file's inode must be on disk with its final permissions before it
// takes the name, or a crash could leave it unreadable where the old one was.
bool prepare(int fd, const FileState& original) { return take_permissions(fd, original) && fsync(fd) == 0; }

bool copy_all(int from, int to) {
  static unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    if (write(to, buffer, static_cast<std::size_t>(got)) != got) return false;
  }
}

// Length of the folder part of `name`, or 0 for the current folder.
std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return 0;
  return slash == name ? 1 : static_cast<std::size_t>(slash - name);
}

// A rename cannot cross file systems, so the text is first copied to a new
// file beside the target, which then takes its place there.
int replace_across(const char* from, const char* to, const FileState& original) {
  char temp[4096];
  const std::size_t length = folder_length(to);
  const int written = length == 0
                          ? std::snprintf(temp, sizeof temp, "./.cmdmute-XXXXXX")
                          : std::snprintf(temp, sizeof temp, "%.*s/.cmdmute-XXXXXX", static_cast<int>(length), to);
  if (written < 0 || written >= static_cast<int>(sizeof temp)) return -1;
  const int out = mkostemp(temp, O_CLOEXEC);  // owner only until the end
  if (out < 0) return -1;
  const int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool done = in >= 0 && copy_all(in, out) && take_permissions(out, original) && fsync(out) == 0;
  if (in >= 0) close(in);
  done = close(out) == 0 && done;
  if (!done || rename(temp, to) != 0) {
    unlink(temp);
    return -1;
  }
  unlink(from);
  return 0;
}

// Is `name` still the very file that was read, as it was then?
bool unchanged(const char* name, const FileState& original) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  FileState now;
  describe_stat(st, &now);
  return now.device == original.device && now.id == original.id && now.size == original.size &&
         now.modified == original.modified && now.changed == original.changed;
}

int posix_replace(Handle written, Handle*, const char* from, const char* to, const FileState& original) {
  const int fd = static_cast<int>(written.value);
  struct stat target;
  if (written == kNoHandle || lstat(to, &target) != 0 || !deletable(target)) return -1;
  if (!leads_to(from, fd) || !prepare(fd, original)) return -1;
  // What another program wrote since the read must not be overwritten. The
  // moment between this look and the rename stays open.
  if (!unchanged(to, original)) return -1;
  if (rename(from, to) == 0) return 0;
  return errno == EXDEV ? replace_across(from, to, original) : -1;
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
