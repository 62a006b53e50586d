// POSIX test helpers: a signal sent the three ways another process can send
// one, and the signal sets of a running process as /proc shows them.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testkit {

enum class Sender { kill, sigqueue, tgkill };

inline const char* name_of(Sender sender) {
  switch (sender) {
    case Sender::kill:
      return "kill";
    case Sender::sigqueue:
      return "sigqueue";
    case Sender::tgkill:
      return "tgkill";
  }
  return "?";
}

inline int send_signal(int pid, int signal_number, Sender sender) {
  switch (sender) {
    case Sender::kill:
      return ::kill(pid, signal_number);
    case Sender::sigqueue: {
      sigval value{};
      value.sival_int = 1;
      return ::sigqueue(pid, signal_number, value);
    }
    case Sender::tgkill:
      return static_cast<int>(syscall(SYS_tgkill, pid, pid, signal_number));
  }
  return -1;
}

// A field of /proc/PID/status that contains a signal set (SigBlk, SigIgn,
// SigCgt): bit n-1 stands for signal n. False where there is no such file.
inline bool signal_set(int pid, const std::string& field, std::uint64_t* out) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream hex(line.substr(field.size() + 1));
    return static_cast<bool>(hex >> std::hex >> *out);
  }
  return false;
}

constexpr std::uint64_t bit_of(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// The signals a running process catches and ignores, read before it is
// killed and reaped; false where /proc cannot tell.
struct SignalSettings {
  std::uint64_t caught = 0;
  std::uint64_t ignored = 0;
};
template <typename Reap>
bool settings_then_kill(int pid, Reap reap, SignalSettings* out) {
  const bool known = signal_set(pid, "SigCgt", &out->caught) && signal_set(pid, "SigIgn", &out->ignored);
  ::kill(pid, SIGKILL);
  reap(pid);
  return known;
}

}  // namespace testkit
