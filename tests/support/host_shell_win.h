// Under wine: shell commands run as a program of the host, which no share
// mode of a Windows program binds and whose renames wine does not follow,
// as another user's program on the same machine would act.
#pragma once

#include <string>

namespace testkit {

// Is there a host to run commands on (wine, with a POSIX shell)? On
// Windows itself there is none: share modes bind every program there.
bool host_shell_available();

// The host's name of a Windows one ("" where it has none).
std::string host_name(const std::string& windows_name);

// `command`, run by the host's /bin/sh in the current folder. wine gives
// no handle of such a program, nor its exit status: its end is seen by a
// file that the shell makes when the command is done.
class HostShell {
 public:
  explicit HostShell(const std::string& command);
  ~HostShell();  // waits for the end
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;
  bool started() const { return !done_.empty(); }
  // Waits until the command is done (at most a minute): false where it
  // was not.
  bool wait();

 private:
  std::string done_;  // made by the shell at the end
};

// Runs `command` to its end: false where it could not be started.
bool run_host_shell(const std::string& command);

}  // namespace testkit
