/*
 * Checks how normalize_name trims a name and which names it refuses, up to the longest relative
 * name allowed.
 */
#include "file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"

namespace {

using cmdmute::kNameCapacity;
using cmdmute::normalize_name;

TEST(NameRule, CutsTrailingWhiteSpaceAndOneBackslash) {
  struct Case {
    std::string name;
    const char* used;
  };
  // White space is cut on either side of the one backslash that goes. A doubled backslash stays
  // whole, as does the one after a drive's colon.
  for (const Case& c : {Case{"a.cmd", "a.cmd"}, Case{"a.cmd \t\r\n\v\f", "a.cmd"}, Case{"a.cmd\\", "a.cmd"},
                        Case{"a.cmd \t\\", "a.cmd"}, Case{"a.cmd\\ ", "a.cmd"}, Case{"a.cmd\\\\", "a.cmd\\\\"},
                        Case{"c:\\", "c:\\"}, Case{" lead", " lead"}}) {
    char out[kNameCapacity];
    ASSERT_TRUE(normalize_name(c.name.c_str(), out)) << c.name;
    EXPECT_STREQ(out, c.used) << c.name;
  }
}

TEST(NameRule, RefusesEmptyBlankCommaAndTooLong) {
  testkit::TempDir dir;
  testkit::ChangeDir inside(dir.path());
  // One place goes to the closing null and one to the separator: in a 20-character folder, room is
  // kNameCapacity - 22.
  const std::size_t room = kNameCapacity - 1 - dir.path().size() - 1;  // what a relative name may add
  for (const std::string& name : {std::string(""), std::string("   "), std::string(",a.cmd"), std::string("\\"),
                                  std::string(259, 'n'), std::string(300, 'n'), std::string(room + 1, 'n')}) {
    char out[kNameCapacity];
    EXPECT_FALSE(normalize_name(name.c_str(), out)) << name.size();
  }
  char out[kNameCapacity];
  EXPECT_TRUE(normalize_name(std::string(room, 'n').c_str(), out));
  // Trailing blanks don't count towards the length, so four more characters still pass.
  EXPECT_TRUE(normalize_name((std::string(room, 'n') + "    ").c_str(), out));
}

}  // namespace
