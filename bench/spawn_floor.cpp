// A bare launcher to measure setup against: it starts COMSPEC with
// "/c install" and waits, doing nothing else.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

int main() {
  char* program = std::getenv("COMSPEC");
  if (program == nullptr) return 255;
  char c_switch[] = "/c";
  char command[] = "install";
  char* argv[] = {program, c_switch, command, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return 255;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}
