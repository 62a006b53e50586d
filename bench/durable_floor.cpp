// The least a durable in-place rewrite can cost: the system calls that
// cmdmute makes, with no work between them.
//   durable_floor [--no-folder-flush] FILE
// reads FILE in 4096-byte blocks, writes each to tmp.cmd in the current
// folder, flushes it, renames it over FILE and flushes the folder.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const bool folder_flush = !(argc > 2 && strcmp(argv[1], "--no-folder-flush") == 0);
  if (argc < 2) return 2;
  const char* const name = argv[argc - 1];
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  const int out = open("tmp.cmd", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) return 1;
  static char block[4096];
  for (;;) {
    const ssize_t got = read(in, block, sizeof block);
    if (got < 0) return 1;
    if (got == 0) break;
    if (write(out, block, static_cast<size_t>(got)) != got) return 1;
  }
  if (fsync(out) != 0 || close(out) != 0 || close(in) != 0 || rename("tmp.cmd", name) != 0) return 1;
  if (!folder_flush) return 0;
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 && fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}
