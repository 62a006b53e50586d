// What the tests of the real programs see differently on each host, so that
// one table of cases serves both: how a -1 shows, the line end, the folder
// separator, how a file is made read-only or given a second name, and how
// another program holds a file. host_rules_posix.cpp and host_rules_win.cpp
// fill it in.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testkit {

// The exit status of a program that ends with -1: 255 on POSIX, the whole
// code (0xFFFFFFFF) on Windows.
extern const int kMinusOne;
// The line end of the programs' console text.
extern const char* const kLineEnd;
// The host's folder separator.
extern const char* const kSeparator;

// READONLY where the host has it as an attribute, else mode 0444.
void make_read_only(const std::string& path);
bool is_read_only(const std::string& path);
// A second name for the file at `existing` (a hard link).
void hard_link(const std::string& existing, const std::string& second);
// A folder of another file system than the test folders', or "" where the
// machine shows none.
std::string other_file_system();
// Where a write of standard error is refused as on a full disk, or "".
std::string full_device();

// Names that lead to `name` in `folder` on this host only, made there: a
// symbolic link to it (POSIX), or the name in capitals (Windows, whose file
// systems ignore case).
std::vector<std::string> host_names_for(const std::string& folder, const std::string& name);

// Another program's hold on a file, while the object lives.
class Hold {
 public:
  virtual ~Hold() = default;
  virtual bool ok() const = 0;
};

// One way another program holds a file.
struct HoldWay {
  const char* what;
  std::unique_ptr<Hold> (*take)(const std::string& path);
};

// The holds of another run, or another program, under which a run must
// refuse `tmp.cmd` (24): an exclusive flock on POSIX; on Windows three share
// modes (another run's, a writer's, a reader that admits no writer).
const std::vector<HoldWay>& holds_on_tmp_cmd();
// The holds of a program writing FILE, under which a run cannot read it
// (-1): an exclusive flock on POSIX; on Windows a writer, a writer admitting
// readers, a reader admitting nobody.
const std::vector<HoldWay>& holds_on_file();

}  // namespace testkit
