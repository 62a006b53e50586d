// POSIX only: environment names match in their exact case.
#include <gtest/gtest.h>

#include "environment.h"

namespace {

TEST(FindVariablePosix, ExactCaseOnly) {
  const char* environment[] = {"comspec=lower", "ComSpec=mixed", "COMSPEC=upper", "Path=mixed", nullptr};
  EXPECT_STREQ(setup::find_variable(environment, "COMSPEC"), "upper");
  EXPECT_EQ(setup::find_variable(environment, "PATH"), nullptr);
}

}  // namespace
