// The real setup (SETUP_BINARY), starting the stand-in command processor
// (FAKE_PROCESSOR) in a folder of its own, and what that processor wrote
// down of each start; what differs between the hosts is declared at the
// end, with one source for each (setup_kit_posix.cpp, setup_kit_win.cpp).
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace testkit {

// One start of the command processor, as it wrote it down.
struct Start {
  std::string exe;
  std::string line;  // the command line, where the host hands one on (Windows)
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> wide_env;  // Windows: the wide block, in UTF-8
  std::vector<int> ignored;           // POSIX: signals it started with ignored
  std::vector<int> blocked;           // and blocked
};

class Kit {
 public:
  Kit();

  const TempDir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // Puts the stand-in command processor at `name` (below the kit's folder).
  std::string processor(const std::string& name) const;
  std::string mkdir(const std::string& name) const;

  // Runs setup in the kit's folder with exactly these environment strings,
  // plus where to record.
  RunResult run(std::vector<std::string> env, const std::vector<std::string>& args = {},
                RunOptions options = {}) const;

  std::string record_entry() const { return "FAKE_RECORD=" + record_; }

  // The starts of the command processor, in order.
  std::vector<Start> starts() const;

  // The one start there was: which program (by the host's rule for names),
  // its arguments, and on Windows its command line.
  void expect_one_start(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& what = "") const;

 private:
  TempDir dir_;
  std::string record_;
};

// What setup hands the processor as its arguments for `name`.
std::vector<std::string> args_of(const std::string& name);

// The host's spellings of the two variables, and of a program's file name.
extern const char* const kComspec;        // COMSPEC, ComSpec
extern const char* const kPath;           // PATH, Path
extern const char* const kListSeparator;  // ":", ";"
extern const char* const kProgramSuffix;  // "", ".exe"

// Do two names name the same file, by the host's rule (exact on POSIX, any
// case on Windows)?
bool same_file_name(const std::string& a, const std::string& b);
// The command line a processor started with these arguments sees: on
// Windows by the standard quoting rules; "" on POSIX, which hands on a list.
std::string command_line_of(const std::vector<std::string>& args);

// Environment strings that only this host hands on (POSIX: a string without
// "=", one that starts with it), and the variables that the host adds to
// every block (wine's).
std::vector<std::string> odd_environment_strings();
const std::vector<std::string>& added_variables();

// A case of setup's environment, made in a kit's folder: the environment
// strings it runs with.
struct KitCase {
  const char* what;
  std::vector<std::string> (*make)(const Kit& kit);
};

// COMSPEC values that only this host finds unusable (POSIX: a name in
// lower case, a loop of links; Windows: a drive that is not there, a
// wildcard), with a proc in the kit's folder.
std::vector<KitCase> host_unusable_comspecs();
// Files that are there but cannot be started, made in the kit's folder:
// their full names.
std::vector<std::string> not_runnable_programs(const Kit& kit);
// Environment strings, one a case, that make the processor end abnormally
// (by a signal, a crash, an exception's code).
std::vector<std::string> abnormal_ends();

}  // namespace testkit
