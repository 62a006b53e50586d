#include "host/full_path_posix.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "host/host.h"

namespace {

using cmdmute::host::posix_deep_full_path_length;
using cmdmute::host::posix_full_path_length;

TEST(FullPathPosix, FoldsDotsAndSlashes) {
  EXPECT_EQ(posix_full_path_length("/a/b", "c", 4096), std::string("/a/b/c").size());
  EXPECT_EQ(posix_full_path_length("/a/b", "../c", 4096), std::string("/a/c").size());
  EXPECT_EQ(posix_full_path_length("/a/b", "./c//d/.", 4096), std::string("/a/b/c/d").size());
  EXPECT_EQ(posix_full_path_length("/a/b", "/x", 4096), std::string("/x").size());
  EXPECT_EQ(posix_full_path_length("/", "..", 4096), 1u);
  // "/a/" and 300 letters make 303 characters, over the limit of 260: the answer is 0.
  EXPECT_EQ(posix_full_path_length("/a", std::string(300, 'n').c_str(), 260), 0u);
}

// A full path fits a limit only with room left for its terminating NUL:
// below the root, a 258-character name is 259 at a limit of 260, and one
// more character does not fit. The same from the current folder's name,
// from the walk up that stands in where that name is too long, and
// through the seam.
TEST(FullPathPosix, FitsTheLimitWithRoomForItsEnd) {
  testkit::ChangeDir inside("/");
  const struct {
    std::size_t name;
    std::size_t full;
  } rows[] = {{258, 259}, {259, 0}};
  for (const auto& row : rows) {
    const std::string name(row.name, 'n');
    EXPECT_EQ(posix_full_path_length("/", name.c_str(), 260), row.full) << row.name << " characters";
    EXPECT_EQ(posix_deep_full_path_length(name.c_str(), 260), row.full) << row.name << " characters, walked up";
    EXPECT_EQ(cmdmute::host::native_file_system().full_path_length(name.c_str(), 260), row.full)
        << row.name << " characters, through the seam";
  }
}

}  // namespace
