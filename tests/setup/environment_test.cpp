/*
 * Checks setup::find_variable on hand-built blocks, each ended by a null pointer.
 */
#include "environment.h"

#include <gtest/gtest.h>

namespace {

TEST(FindVariable, FirstInOrderWithAnEqualsSign) {
  // COMSPECX and the bare COMSPEC are passed over; "PATH=" gives an empty string, not null.
  const char* environment[] = {"COMSPECX=no", "COMSPEC", "COMSPEC=first", "COMSPEC=second", "PATH=", nullptr};
  EXPECT_STREQ(setup::find_variable(environment, "COMSPEC"), "first");
  EXPECT_STREQ(setup::find_variable(environment, "PATH"), "");
  EXPECT_EQ(setup::find_variable(environment, "HOME"), nullptr);
  const char* empty[] = {nullptr};
  EXPECT_EQ(setup::find_variable(empty, "PATH"), nullptr);
}

}  // namespace
