// The text of the missing-arm error.
#include "replay/arm_error.h"

#include <gtest/gtest.h>

namespace orv::replay {
namespace {

// Pins the exact message for absolute and relative roots and checks that the error carries no
// causes. The last case shows that a space in the arm name goes into the path as it is.
TEST(ReplayArmError, NamesTheArmFileUnderTheProject) {
  const Error e = missing_arm_error("/home/p/proj", "chatgpt");
  EXPECT_EQ(e.message(), "no arm named `chatgpt` — add /home/p/proj/.orv/replay-arms/chatgpt.md");
  EXPECT_TRUE(e.causes().empty());
  EXPECT_EQ(missing_arm_error("/p", "x").message(),
            "no arm named `x` — add /p/.orv/replay-arms/x.md");
  EXPECT_EQ(missing_arm_error("rel", "a b").message(),
            "no arm named `a b` — add rel/.orv/replay-arms/a b.md");
}

}  // namespace
}  // namespace orv::replay
