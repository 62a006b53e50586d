/*
 * Compares the length of the path that a folder and a name join to with that of the expected path
 * spelled out.
 */
#include "host/full_path_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
