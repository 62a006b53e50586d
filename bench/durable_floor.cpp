// The least a durable in-place rewrite can cost: the system calls that
// cmdmute makes, with no work between them.
//   durable_floor [--no-folder-flush | --exchange] FILE
// reads FILE in 4096-byte blocks, writes each to tmp.cmd in the current
// folder, flushes it, renames it over FILE and flushes the folder. With
// --exchange it puts the new file in place as cmdmute does: moved beside
// FILE under a hidden name, its mode set, flushed, exchanged with FILE, the
// old file removed, the folder flushed (FILE in the current folder).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool copy(int in, int out) {
  static char block[4096];
  for (;;) {
    const ssize_t got = read(in, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    if (write(out, block, static_cast<size_t>(got)) != got) return false;
  }
}

int flush_folder() {
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 && fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}

int by_rename(const char* name, bool folder_flush) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0 || !copy(in, out)) return 1;
  if (fsync(out) != 0 || close(out) != 0 || close(in) != 0 || rename("tmp.cmd", name) != 0) return 1;
  return folder_flush ? flush_folder() : 0;
}

int by_exchange(const char* name) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0 || out < 0 || folder < 0 || !copy(in, out)) return 1;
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
  if (argc < 2) return 2;
  const char* const name = argv[argc - 1];
  const char* const option = argc > 2 ? argv[1] : "";
  if (strcmp(option, "--exchange") == 0) return by_exchange(name);
  return by_rename(name, strcmp(option, "--no-folder-flush") != 0);
}
