// POSIX side of the kit: names exact, arguments as a list, signals.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "setup_kit.h"

namespace testkit {

// Supplies the POSIX values and cases of the kit: names match byte for byte, there is no command
// line to compare, and no variables are expected beyond those a test passes.
const char* const kComspec = "COMSPEC";
const char* const kPath = "PATH";
const char* const kListSeparator = ":";
const char* const kProgramSuffix = "";

bool same_file_name(const std::string& a, const std::string& b) { return a == b; }

std::string command_line_of(const std::vector<std::string>&) { return ""; }

std::vector<std::string> odd_environment_strings() { return {"NOEQUALS", "=odd"}; }

const std::vector<std::string>& added_variables() {
  static const std::vector<std::string> none;
  return none;
}

std::vector<KitCase> host_unusable_comspecs() {
  return {{"lower case", [](const Kit&) { return std::vector<std::string>{"comspec=proc"}; }},
          {"loop of links", [](const Kit& kit) {
             // The target is relative to the link's own folder, so the link leads to itself and
             // following it ends in ELOOP.
             if (symlink("loop", kit.path("loop").c_str()) != 0) throw std::runtime_error("symlink failed");
             return std::vector<std::string>{"COMSPEC=loop"};
           }}};
}

std::vector<std::string> not_runnable_programs(const Kit& kit) {
  write_file(kit.path("data"), "not a program");
  // Without an execute bit the start is refused; the script below has the bit but no "#!" line, so
  // execve answers ENOEXEC, and the fifo is no regular file.
  chmod(kit.path("data").c_str(), 0644);
  write_file(kit.path("script"), "echo no interpreter line\n");
  chmod(kit.path("script").c_str(), 0755);
  if (mkfifo(kit.path("fifo").c_str(), 0755) != 0) throw std::runtime_error("mkfifo failed");
  return {kit.path("data"), kit.path("script"), kit.path("fifo")};
}

std::vector<std::string> abnormal_ends() {
  return {"FAKE_SIGNAL=" + std::to_string(SIGKILL), "FAKE_SIGNAL=" + std::to_string(SIGTERM),
          "FAKE_SIGNAL=" + std::to_string(SIGSEGV)};
}

}  // namespace testkit
