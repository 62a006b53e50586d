// A folder's default ACL that names another user gives that user nothing
// of FILE through a run: a file created in the folder inherits the entries,
// and FILE's mode, set on it afterwards, would widen their mask. FILE keeps
// exactly the ACL it had, or none, and its mode, whichever folder has the
// default ACL (the current one, where the new file is made; FILE's, where
// the new file is copied to across file systems), as root and as an
// unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace {

using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
const char kText[] = "echo one\r\nKELVA START\r\n";
const char kRewritten[] = "echo one\r\nREM KELVA START\r\n";

// Where FILE lies, and which folder has the default ACL.
enum class Where { current_folder, beside, across };
enum class Inherited { from_current, from_files_folder };

struct Case {
  Where where;
  Inherited inherited;
  const char* label;
};

constexpr Case kCases[] = {
    {Where::current_folder, Inherited::from_current, "FILE in the current folder"},
    {Where::beside, Inherited::from_current, "FILE beside, the current folder's default ACL"},
    {Where::beside, Inherited::from_files_folder, "FILE beside, its own folder's default ACL"},
    {Where::across, Inherited::from_current, "FILE across, the current folder's default ACL"},
    {Where::across, Inherited::from_files_folder, "FILE across, its own folder's default ACL"},
};

// FILE's ACL as the file system keeps it; empty where it has none.
std::string acl_of(const std::string& path) {
  char bytes[4096];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  if (size < 0) {
    EXPECT_TRUE(errno == ENODATA || errno == ENOTSUP) << path << ": " << errno;
    return {};
  }
  return std::string(bytes, static_cast<std::size_t>(size));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

dev_t device_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(DefaultAcl, NoEntryOfTheFoldersReachesFile) {
  if (!sh("setfacl --version >/dev/null 2>&1")) GTEST_SKIP() << "setfacl (package acl) is missing";
  const bool two_file_systems = device_of("/dev/shm") != 0 && device_of("/dev/shm") != device_of(TempDir().path());
  if (!two_file_systems) std::printf("no second file system (/dev/shm): the cases across are left out\n");
  std::vector<Case> cases;
  for (const Case& c : kCases) {
    if (c.where != Where::across || two_file_systems) cases.push_back(c);
  }
  for (const bool nobody : testkit::is_root() ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (const Case& c : cases) {
      for (const bool own_acl : {false, true}) {
        for (const mode_t mode : {0640, 0660}) {
          TempDir base;
          std::optional<TempDir> far;
          if (c.where == Where::across) far.emplace("/dev/shm");
          const std::string here = base / "here";
          const std::string there = c.where == Where::current_folder ? here
                                    : far                            ? *far / "there"
                                                                     : base / "there";
          ASSERT_EQ(mkdir(here.c_str(), 0777), 0);
          ASSERT_EQ(chmod(here.c_str(), 0777), 0);
          if (there != here) {
            ASSERT_EQ(mkdir(there.c_str(), 0777), 0);
            ASSERT_EQ(chmod(there.c_str(), 0777), 0);
          }
          const std::string file = there + "/a.cmd";
          write_file(file, kText);
          ASSERT_EQ(chmod(file.c_str(), mode), 0);
          if (nobody) {
            ASSERT_EQ(chown(file.c_str(), kNobody, kNoGroup), 0);
          }
          if (own_acl) {
            ASSERT_TRUE(sh("setfacl -m u:4243:r " + file));
          }
          const std::string& inheriting = c.inherited == Inherited::from_current ? here : there;
          if (!sh("setfacl -d -m u:4242:rwx " + inheriting)) {
            GTEST_SKIP() << "the file system of " << inheriting << " keeps no default ACL";
          }
          const std::string acl = acl_of(file);
          const mode_t before = mode_of(file);
          RunOptions options;
          options.cwd = here;
          options.as_nobody = nobody;
          char octal[8];
          std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
          const std::string what = std::string(c.label) + (own_acl ? ", FILE with an ACL" : ", FILE without") +
                                   ", mode " + octal + (nobody ? ", as nobody" : "");
          ASSERT_EQ(testkit::run(CMDMUTE_BINARY, {file}, options).status, 0) << what;
          EXPECT_EQ(read_file(file), kRewritten) << what;
          EXPECT_EQ(acl_of(file), acl) << what << ": FILE's ACL is not the one it had";
          EXPECT_EQ(mode_of(file), before) << what;
        }
      }
    }
  }
}

}  // namespace
