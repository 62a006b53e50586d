// The rules of the replace that hold on every host: where a name's folder
// ends, what the hidden name looks like, and which reason ends a run with
// which status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "folder_split.h"
#include "hidden_name.h"
#include "host/host.h"
#include "replace.h"

namespace {

using cmdmute::FolderSplit;
using cmdmute::Reason;

// The host's own file system, with or without drive names.
class Names {
 public:
  // The table is a copy of the native one with a single flag changed, so the shared original stays
  // as it was. The address of the member is what gets installed, so the object must stay in place
  // for as long as names are split.
  explicit Names(bool drives) : table_(cmdmute::host::native_file_system()) {
    table_.drive_names = drives;
    previous_ = cmdmute::host::use_file_system(&table_);
  }
  // Puts the earlier table back before this one goes, or later calls would reach a dead object.
  ~Names() { cmdmute::host::use_file_system(previous_); }

 private:
  cmdmute::host::FileSystem table_;
  const cmdmute::host::FileSystem* previous_;
};

TEST(FolderSplit, FolderAndLastPart) {
  struct Case {
    const char* name;
    bool drives;
    const char* folder;  // nullptr: refused
    const char* entry;
  };
  // Without drives only "/" cuts, so a backslash or colon is an ordinary letter: "sub\\a.cmd"
  // stays whole in ".". With drives both cut as well. One separator is dropped at the cut
  // ("x//a.cmd" gives "x/"), except at a root: "C:\\" keeps its backslash, because "C:" alone
  // means the drive's current folder. A name with nothing after the cut is refused.
  for (const Case& c : {
           Case{"a.cmd", false, ".", "a.cmd"},
           Case{"sub/a.cmd", false, "sub", "a.cmd"},
           Case{"/a.cmd", false, "/", "a.cmd"},
           Case{"/x/y/a.cmd", false, "/x/y", "a.cmd"},
           Case{"x//a.cmd", false, "x/", "a.cmd"},
           Case{"../a.cmd", false, "..", "a.cmd"},
           Case{"sub\\a.cmd", false, ".", "sub\\a.cmd"},
           Case{"C:a.cmd", false, ".", "C:a.cmd"},
           Case{"sub/", false, nullptr, nullptr},
           Case{"", false, nullptr, nullptr},
           Case{"sub\\a.cmd", true, "sub", "a.cmd"},
           Case{"sub/a.cmd", true, "sub", "a.cmd"},
           Case{"C:a.cmd", true, "C:", "a.cmd"},
           Case{"C:\\a.cmd", true, "C:\\", "a.cmd"},
           Case{"C:\\x\\a.cmd", true, "C:\\x", "a.cmd"},
           Case{"\\a.cmd", true, "\\", "a.cmd"},
           Case{"a.cmd", true, ".", "a.cmd"},
           Case{"C:", true, nullptr, nullptr},
       }) {
    Names names(c.drives);
    FolderSplit split{};
    const std::string what = std::string(c.name) + (c.drives ? " with drives" : "");
    const bool cut = cmdmute::split_folder(c.name, &split);
    EXPECT_EQ(cut, c.folder != nullptr) << what;
    // A refusal leaves no parts to compare, and a wrong verdict has already been reported.
    if (!cut || c.folder == nullptr) continue;
    EXPECT_STREQ(split.folder, c.folder) << what;
    EXPECT_STREQ(split.entry, c.entry) << what;
  }
}

// Random bytes that the test chooses, or none.
const unsigned char* g_bytes = nullptr;
// Copies as many bytes as the caller asks for, so the array behind g_bytes must be at least that
// long.
bool chosen_bytes(void* buffer, std::size_t size) {
  if (g_bytes == nullptr) return false;
  std::memcpy(buffer, g_bytes, size);
  return true;
}

TEST(HiddenName, SixLettersOrDigitsFromTheRandomBytes) {
  cmdmute::host::FileSystem table = cmdmute::host::native_file_system();
  table.random_bytes = chosen_bytes;
  const cmdmute::host::FileSystem* previous = cmdmute::host::use_file_system(&table);
  char name[cmdmute::kHiddenNameSize];
  // Each byte picks a letter by its remainder modulo 62, from A-Z, a-z, 0-9: 25 is Z, 26 is a, 61
  // is 9, 62 wraps to A, and 255 leaves 7, which is H.
  const unsigned char bytes[] = {0, 25, 26, 61, 62, 255};
  g_bytes = bytes;
  ASSERT_TRUE(cmdmute::hidden_name(name));
  EXPECT_STREQ(name, ".cmdmute-AZa9AH");
  // With no bytes the source reports failure, which must reach the caller instead of yielding a
  // name.
  g_bytes = nullptr;
  EXPECT_FALSE(cmdmute::hidden_name(name));
  cmdmute::host::use_file_system(previous);
  // The host's own: a new name each time.
  char first[cmdmute::kHiddenNameSize];
  char second[cmdmute::kHiddenNameSize];
  ASSERT_TRUE(cmdmute::hidden_name(first));
  ASSERT_TRUE(cmdmute::hidden_name(second));
  EXPECT_STRNE(first, second);
}

TEST(ExitStatus, OneTableFromReasons) {
  EXPECT_EQ(cmdmute::exit_status(Reason::replaced), 0);
  EXPECT_EQ(cmdmute::exit_status(Reason::superseded), 0);
  for (const Reason unsure : {Reason::folder_not_flushed, Reason::flush_failed, Reason::not_known, Reason::not_undone}) {
    EXPECT_EQ(cmdmute::exit_status(unsure), -1) << static_cast<int>(unsure);
  }
  for (const Reason refusal :
       {Reason::bad_name, Reason::folder_unopened, Reason::not_plain, Reason::not_deletable, Reason::changed,
        Reason::security_unreadable, Reason::temp_not_ours, Reason::no_hidden_name, Reason::move_failed,
        Reason::hidden_not_ours, Reason::copy_failed, Reason::security_not_set, Reason::writers,
        Reason::exchange_failed}) {
    EXPECT_EQ(cmdmute::exit_status(refusal), 1) << static_cast<int>(refusal);
  }
}

}  // namespace
