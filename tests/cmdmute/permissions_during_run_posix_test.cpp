// A change of the command file's permissions by its owner, made before any
// step of a run, is never lost: the file has the permissions it was given
// last, whatever the run ends with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "run_in_process.h"

namespace {

using testkit::FaultFileSystem;
using testkit::FaultPlan;
using testkit::TempDir;
using testkit::write_file;

const std::string kText = "echo one\r\nKELVA START\r\n";

// A file's mode and ACL, as its owner set them.
std::string permissions_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "(gone)";
  char acl[4096];
  // Without an ACL the call returns a negative size and the text ends after the ids, so an ACL
  // lost or gained makes two results differ.
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
  return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
         " " + (size > 0 ? std::string(acl, static_cast<std::size_t>(size)) : "");
}

// The change is a function without arguments, so the test passes it the file and the kind of
// change here, and gets back in g_expected the permissions it left.
std::string g_file;
std::string g_expected;
const char* g_change = nullptr;

// The owner's change, at the chosen moment.
void change_permissions() {
  if (std::string(g_change) == "narrowed") {
    chmod(g_file.c_str(), 0600);
  } else if (std::string(g_change) == "widened") {
    chmod(g_file.c_str(), 0664);
  } else {
    const std::string command = "setfacl -m u:65534:r '" + g_file + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
  // Read back from the file and not worked out, since an added ACL entry can also alter the group
  // bits of the mode.
  g_expected = permissions_of(g_file);
}

// Where the tool is missing, the test still runs with the two chmod changes.
bool has_setfacl() { return std::system("setfacl --version >/dev/null 2>&1") == 0; }

TEST(PermissionsDuringRun, TheOwnersLastChangeIsKept) {
  struct Layout {
    const char* what;
    const char* file;
    bool across;
  };
  std::vector<const char*> changes = {"narrowed", "widened"};
  if (has_setfacl()) changes.push_back("an ACL entry added");
  for (const Layout& layout : {Layout{"beside", "a.cmd", false}, Layout{"in another folder", "d/a.cmd", false},
                               Layout{"across file systems", "d/a.cmd", true}}) {
    // A first run without any change records the calls of this layout. Their number sets how many
    // moments are tried below, and their names go into the failure messages.
    std::vector<std::string> calls;
    {
      TempDir dir;
      testkit::ChangeDir inside(dir.path());
      std::filesystem::create_directory("d");
      write_file(layout.file, kText);
      FaultPlan plan;
      plan.across = layout.across;
      FaultFileSystem counting(plan);
      ASSERT_EQ(testkit::run_in_process(layout.file), 0);
      calls = FaultFileSystem::calls();
    }
    for (const char* change : changes) {
      // Each moment gets a fresh folder and a run of its own: 30 recorded calls and three changes
      // would make 90 runs for a layout.
      for (std::size_t at = 0; at < calls.size(); ++at) {
        TempDir dir;
        testkit::ChangeDir inside(dir.path());
        std::filesystem::create_directory("d");
        write_file(layout.file, kText);
        // A fixed start, from which both 0600 and 0664 are real changes whatever the umask is.
        chmod(layout.file, 0644);
        // Absolute, so the change finds the file whatever the current folder is when it is made.
        g_file = (std::filesystem::current_path() / layout.file).string();
        g_change = change;
        // No result of permissions_of equals this text, so a run in which the change never took
        // place fails the comparison.
        g_expected = "(no change made)";
        FaultPlan plan;
        plan.across = layout.across;
        plan.act = change_permissions;
        plan.act_at = static_cast<int>(at);
        const int status = testkit::run_in_process(layout.file, plan);
        const std::string where = std::string(layout.what) + ", " + change + " before call " + std::to_string(at) +
                                  " (" + calls[at] + "), status " + std::to_string(status);
        // The run may finish or refuse after the change; either is accepted, but the permissions
        // must match in both cases.
        EXPECT_TRUE(status == 0 || status == 1) << where;
        EXPECT_EQ(permissions_of(layout.file), g_expected) << where;
      }
    }
  }
}

}  // namespace
