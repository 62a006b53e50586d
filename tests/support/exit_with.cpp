// A tiny program for the test helpers' own test:
//   exit_with CODE [TEXT]
// writes TEXT (and "|" and KIT_ECHO's value, if set) to standard output and
// "err" to standard error, leaves a file "ran-here" in its current folder,
// and ends with CODE, read as an unsigned number (0xFFFFFFFF too).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::fputs(argc > 2 ? argv[2] : "", stdout);
  if (const char* echo = std::getenv("KIT_ECHO")) std::printf("|%s", echo);
  std::fputs("err", stderr);
  if (std::FILE* mark = std::fopen("ran-here", "w")) std::fclose(mark);
  return static_cast<int>(std::strtoul(argv[1], nullptr, 0));
}
