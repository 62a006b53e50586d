// POSIX: the line for SIGSEGV, SIGBUS, SIGILL and SIGFPE ("NAME: exception N
// at 0xADDRESS") that the CPU raised, then the signal's default effect.
// The same signals sent by a process (kill, sigqueue, tgkill, raise) are end
// requests: their default effect, and no line. Only async-signal-safe calls
// here: the process may be in any state when the signal comes.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "fault_report.h"

namespace fault_report {

namespace {

const char* g_program = "";
volatile sig_atomic_t g_reported = 0;
// A fault from a stack overflow has no stack left to report it on.
alignas(16) unsigned char g_fault_stack[1 << 16];

std::size_t put_text(char* out, std::size_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out + at, text, length);
  return at + length;
}

std::size_t put_number(char* out, std::size_t at, std::uintptr_t value, unsigned base, std::size_t min_digits) {
  char digits[32];
  std::size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 || count < min_digits);
  while (count > 0) out[at++] = digits[--count];
  return at;
}

void on_fault(int signal_number, siginfo_t* info, void*) {
  // The kernel gives a fault a code above zero; a sender's code is zero or
  // below, and its "address" would be the sender's process id.
  if (info->si_code > 0 && g_reported == 0) {
    g_reported = 1;
    char line[160];
    std::size_t at = put_text(line, 0, g_program);
    at = put_text(line, at, ": exception ");
    at = put_number(line, at, static_cast<unsigned>(signal_number), 10, 1);
    at = put_text(line, at, " at 0x");
    at = put_number(line, at, reinterpret_cast<std::uintptr_t>(info->si_addr), 16, 2 * sizeof(void*));
    line[at++] = '\n';
    const ssize_t ignored = write(STDERR_FILENO, line, at);
    (void)ignored;
  }
  // The default effect, as if nothing had been caught.
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigaction(signal_number, &plain, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

}  // namespace

void install(const char* program) {
  g_program = program;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = g_fault_stack;
  stack.ss_size = sizeof g_fault_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal_number, &action, nullptr);
}

}  // namespace fault_report
