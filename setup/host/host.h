// setup's one seam to the machine it runs on: look up a name, search a list
// of folders, start a program and wait for it, end the process. The calls go
// through one table of functions; each host has a backend that fills it, and
// a test puts a scripted one in its place. Each backend's comments tell
// which of its host's errors lead to which answer.
#pragma once

#include <cstddef>

namespace setup::host {

// The numbers the answers carry for what failed: those of the platform the
// kit was made for, so that setup's line names the same number on every
// host.
namespace code {
constexpr unsigned long file_not_found = 2;
constexpr unsigned long path_not_found = 3;
constexpr unsigned long access_denied = 5;
constexpr unsigned long not_enough_memory = 8;
constexpr unsigned long general_failure = 31;
constexpr unsigned long buffer_overflow = 111;
constexpr unsigned long invalid_name = 123;
constexpr unsigned long bad_program_format = 193;
constexpr unsigned long name_too_long = 206;
constexpr unsigned long invalid_path = 253;
}  // namespace code

// What a lookup or a search found.
enum class Found : unsigned char {
  usable,     // a file that is no folder
  not_there,  // nothing of that name, a folder, or a name no file can have
  fatal,      // the host failed otherwise
};

struct Lookup {
  Found found;
  unsigned long code;  // what the host reported, as a number of `code`; 0 when usable
};

// Where a search looks.
enum class SearchFrom : unsigned char {
  list_only,
  current_folder_first,  // the current folder, then the folders of the list
};

// How a started program ended, or that it never started.
struct Ended {
  enum class How : unsigned char {
    exited,         // through its own process exit: `code` is its result code
    abnormally,     // by an exception or a request to end it: `code` is the host's
    never_started,  // `code` is the error, a number of `code`
  };
  How how;
  unsigned long code;
};

struct Calls {
  // What `name` stands for, a link counting as what it leads to (a dangling
  // one is not there), as it stands: relative names from the current folder.
  Lookup (*look_up)(const char* name);
  // The full name of the first file `file_name`, in any case where the file
  // system ignores case, along `folder_list` (the host's list of folders, as
  // its PATH spells it), into `result`. Empty entries and ones too long to
  // ask about are passed over. A full name that does not fit `result_size`
  // bytes is fatal, with code::buffer_overflow.
  Lookup (*search)(SearchFrom from, const char* folder_list, const char* file_name, char* result,
                   std::size_t result_size);
  // Starts `program` with `arguments` (a list ended by a null pointer, the
  // program-name string first) and the process's own environment, whole as
  // it stands, and waits for its end, however long.
  Ended (*start)(const char* program, const char* const* arguments);
  // Ends the process with `status`. The host's own does not return; a
  // test's may, and the caller then goes on as if it had (setup's fatal
  // stop returns its status).
  void (*exit)(int status);
  // A diagnostic line on standard error (LF, CR LF where that is the host's
  // line end): the number of characters handed over, or -1.
  int (*write_error)(const char* text, std::size_t length);
};

// The backend in use.
const Calls& calls();
// Puts another backend in place and returns the one it replaces.
const Calls* use_calls(const Calls* replacement);
// The host's own backend.
const Calls& native_calls();

// Each backend's table of its host's errors (errno, GetLastError) for a
// lookup and for a start that failed, as its comments give it; the tests
// hold both hosts' tables to one set of answers.
Lookup lookup_answer(unsigned long error);
Ended start_answer(unsigned long error);

// The one body of write_error for every host: standard error is a text
// stream wherever setup runs.
int write_standard_error(const char* text, std::size_t length);

// Environment names: does `entry` begin with `name` (`length` characters)
// by the host's own rule? Exact case on POSIX; any case on Windows, where
// the system itself matches them so and spells them ComSpec and Path.
bool name_matches(const char* entry, const char* name, std::size_t length);

// Once, at the start, before install_fault_report: keeps the settings that
// the caller handed on, for the command processor, and sets what setup needs
// for its own sake. POSIX: SIGPIPE ignored, so that a refused write fails
// instead of ending setup, and SIGCHLD at its default, so that the
// processor's end is always seen. Windows: the error mode setup was started
// with, which the fault report then changes for setup alone. The start gives
// the processor the caller's settings of these.
void prepare_process_state();

// One line on standard error for a processor exception, then the host's
// default end. Interrupts and end requests are left alone.
void install_fault_report(const char* program);

}  // namespace setup::host
