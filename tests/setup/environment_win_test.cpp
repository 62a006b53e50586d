// Windows only: environment names match in any case, as the system matches
// them; the first match in order wins.
#include <gtest/gtest.h>

#include "environment.h"

namespace {

TEST(FindVariableWindows, AnyCaseFirstInOrder) {
  const char* environment[] = {"COMSPECX=no", "ComSpec=mixed", "COMSPEC=upper", "Path=C:\\windows",
                               "PATH=second", "comspec=lower", nullptr};
  EXPECT_STREQ(setup::find_variable(environment, "COMSPEC"), "mixed");
  EXPECT_STREQ(setup::find_variable(environment, "PATH"), "C:\\windows");
  const char* lower[] = {"path=lower", "COMSPE=short", nullptr};
  EXPECT_STREQ(setup::find_variable(lower, "PATH"), "lower");
  EXPECT_EQ(setup::find_variable(lower, "COMSPEC"), nullptr);
}

}  // namespace
