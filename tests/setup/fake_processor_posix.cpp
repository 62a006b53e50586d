// A command processor for the tests: it writes down how it was started and
// ends the way its environment tells it to.
//
//   FAKE_RECORD=file   append "exe PATH", "arg VALUE" and "env STRING" lines,
//                      and "ign N" and "blk N" for each signal N that it
//                      started with ignored or blocked
//   FAKE_SLEEP_MS=n    wait that long first
//   FAKE_SIGNAL=n      end by that signal
//   FAKE_EXIT=n        end with that status (default 0)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_RECORD")) {
    if (std::FILE* out = std::fopen(record, "a")) {
      char exe[4096];
      const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
      exe[length < 0 ? 0 : length] = '\0';
      std::fprintf(out, "exe %s\n", exe);
      for (int i = 0; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
      for (char** entry = environ; *entry != nullptr; ++entry) std::fprintf(out, "env %s\n", *entry);
      sigset_t blocked;
      sigprocmask(SIG_SETMASK, nullptr, &blocked);
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action;
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
          std::fprintf(out, "ign %d\n", signal_number);
        }
        if (sigismember(&blocked, signal_number) == 1) std::fprintf(out, "blk %d\n", signal_number);
      }
      std::fclose(out);
    }
  }
  if (const char* sleep = std::getenv("FAKE_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  }
  if (const char* signal_number = std::getenv("FAKE_SIGNAL")) {
    signal(std::atoi(signal_number), SIG_DFL);
    raise(std::atoi(signal_number));
  }
  const char* code = std::getenv("FAKE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
