// The least a durable in-place rewrite can cost: the system calls that
// cmdmute makes, with no work between them.
//   durable_floor [--block BYTES] [--copy-file-range] [--no-folder-flush | --exchange] FILE
// reads FILE in blocks of 1 MiB (or BYTES), writes each to tmp.cmd in the
// current folder, flushes it, renames it over FILE and flushes the folder.
// --copy-file-range lets the kernel copy instead, without the bytes passing
// through the program. With --exchange it puts the new file in place as
// cmdmute does: moved beside FILE under a hidden name, its mode set,
// flushed, exchanged with FILE, the old file removed, the folder flushed
// (FILE in the current folder). With no FILE it ends at once, which is the
// least any start costs.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
};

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
    } else {
      return 2;
    }
  }
  if (at >= argc) return 2;
  return options.exchange ? by_exchange(argv[at], options) : by_rename(argv[at], options);
}
