// The least a durable in-place rewrite can cost: the system calls that
// cmdmute makes, with no work between them.
//   durable_floor [--block BYTES] [--copy-file-range] [--no-folder-flush | --exchange | --checks] FILE
// reads FILE in blocks of 1 MiB (or BYTES), writes each to tmp.cmd in the
// current folder, flushes it, renames it over FILE and flushes the folder.
// --copy-file-range lets the kernel copy instead, without the bytes passing
// through the program. With --exchange it puts the new file in place as
// cmdmute does: moved beside FILE under a hidden name, its mode set,
// flushed, exchanged with FILE, the old file removed, the folder flushed
// (FILE in the current folder). --checks makes, in cmdmute's order, every
// system call that a run of cmdmute makes on FILE in the current folder
// (its signal settings, locks, looks, lease and permission reads), with
// none of its work between: the floor of the same job. With no FILE it ends
// at once, which is the least any start costs.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t kMostBlock = size_t{1} << 20;
// Untouched until read into, so that a small file faults in few pages.
char g_block[kMostBlock];

bool copy(int in, int out, size_t block) {
  for (;;) {
    const ssize_t got = read(in, g_block, block);
    if (got < 0) return false;
    if (got == 0) return true;
    if (write(out, g_block, static_cast<size_t>(got)) != got) return false;
  }
}

bool copy_in_kernel(int in, int out) {
  for (;;) {
    const ssize_t got = copy_file_range(in, nullptr, out, nullptr, kMostBlock * 64, 0);
    if (got < 0) return false;
    if (got == 0) return true;
  }
}

struct Options {
  size_t block = kMostBlock;
  bool in_kernel = false;
  bool folder_flush = true;
  bool exchange = false;
  bool checks = false;
};

// As cmdmute reads a plain file: a read that gives less than asked at the
// size it had is the last.
bool copy_known(const Options& options, int in, int out, off_t size) {
  off_t done = 0;
  for (;;) {
    const ssize_t got = read(in, g_block, options.block);
    if (got < 0) return false;
    if (got > 0 && write(out, g_block, static_cast<size_t>(got)) != got) return false;
    done += got;
    if (got == 0 || (static_cast<size_t>(got) < options.block && done >= size)) return true;
  }
}

bool copy_with(const Options& options, int in, int out) {
  return options.in_kernel ? copy_in_kernel(in, out) : copy(in, out, options.block);
}

int flush_folder() {
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 && fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}

int by_rename(const char* name, const Options& options) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0 || !copy_with(options, in, out)) return 1;
  if (fsync(out) != 0 || close(out) != 0 || close(in) != 0 || rename("tmp.cmd", name) != 0) return 1;
  return options.folder_flush ? flush_folder() : 0;
}

int by_exchange(const char* name, const Options& options) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0 || out < 0 || folder < 0 || !copy_with(options, in, out)) return 1;
  const char* const hidden = ".floor-hidden";
  if (renameat2(folder, "tmp.cmd", folder, hidden, RENAME_NOREPLACE) != 0 || fchmod(out, 0644) != 0 ||
      fsync(out) != 0 || renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0 ||
      unlinkat(folder, hidden, 0) != 0 || fsync(folder) != 0) {
    return 1;
  }
  return close(folder) == 0 && close(out) == 0 && close(in) == 0 ? 0 : 1;
}


// What cmdmute's checks ask, with the answers left unread: the floor is in
// the calls, not in deciding.
char g_acl[65520];
char g_fault_stack[65536];
char g_folder_name[4096];

void on_fault(int, siginfo_t*, void*) {}

void signal_settings() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  stack_t stack{};
  stack.ss_sp = g_fault_stack;
  stack.ss_size = sizeof g_fault_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
  sigaction(SIGILL, &action, nullptr);
  sigaction(SIGFPE, &action, nullptr);
}

void read_permissions(int file) {
  struct stat st;
  fstat(file, &st);
  fgetxattr(file, "system.posix_acl_access", g_acl, sizeof g_acl);
}

int by_checks(const char* name, const Options& options) {
  signal_settings();
  if (getcwd(g_folder_name, sizeof g_folder_name) == nullptr) return 1;
  struct stat st;
  const int in = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0 || flock(in, LOCK_SH | LOCK_NB) != 0 || fstat(in, &st) != 0) return 1;
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  if (out < 0 || fstat(out, &st) != 0 || flock(out, LOCK_EX | LOCK_NB) != 0 || fcntl(out, F_OFD_SETLK, &lock) != 0 ||
      fstatat(AT_FDCWD, "tmp.cmd", &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return 1;
  }
  const struct stat read = st;
  const int hold = out;
  if (!copy_known(options, in, out, read.st_size) || flock(out, LOCK_UN) != 0) return 1;
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 1;
  fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW);
  fstat(hold, &st);
  read_permissions(in);
  fstatat(folder, "tmp.cmd", &st, AT_SYMLINK_NOFOLLOW);
  const char* const hidden = ".floor-hidden";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != sizeof random ||
      renameat2(folder, "tmp.cmd", folder, hidden, RENAME_NOREPLACE) != 0) {
    return 1;
  }
  fstatat(folder, hidden, &st, AT_SYMLINK_NOFOLLOW);
  if (geteuid() == 0) {
    fchown(hold, read.st_uid, read.st_gid);
  } else {
    fstat(hold, &st);
  }
  fremovexattr(hold, "system.posix_acl_access");
  if (fchmod(hold, 0644) != 0 || fsync(hold) != 0 || flock(folder, LOCK_EX | LOCK_NB) != 0 ||
      fcntl(in, F_SETSIG, SIGURG) != 0) {
    return 1;
  }
  fcntl(in, F_SETLEASE, F_RDLCK);
  read_permissions(in);
  fstatat(folder, hidden, &st, AT_SYMLINK_NOFOLLOW);
  if (renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) != 0) return 1;
  fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW);
  fstatat(folder, hidden, &st, AT_SYMLINK_NOFOLLOW);
  fcntl(in, F_GETLEASE);
  read_permissions(in);
  fcntl(in, F_SETLEASE, F_UNLCK);
  if (unlinkat(folder, hidden, 0) != 0) return 1;
  read_permissions(in);
  flock(folder, LOCK_UN);
  if (fsync(folder) != 0) return 1;
  close(folder);
  close(in);
  return close(hold) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at + 1 < argc; ++at) {
    if (strcmp(argv[at], "--block") == 0 && at + 2 < argc) {
      options.block = strtoul(argv[++at], nullptr, 10);
      if (options.block == 0 || options.block > kMostBlock) return 2;
    } else if (strcmp(argv[at], "--copy-file-range") == 0) {
      options.in_kernel = true;
    } else if (strcmp(argv[at], "--no-folder-flush") == 0) {
      options.folder_flush = false;
    } else if (strcmp(argv[at], "--exchange") == 0) {
      options.exchange = true;
    } else if (strcmp(argv[at], "--checks") == 0) {
      options.checks = true;
    } else {
      return 2;
    }
  }
  if (at >= argc) return 2;
  if (options.checks) return by_checks(argv[at], options);
  return options.exchange ? by_exchange(argv[at], options) : by_rename(argv[at], options);
}
