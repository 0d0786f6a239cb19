// The error value: its context chain and the message-only re-wrap.
#include "util/error.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(RewrapMessage, KeepsOnlyTheOutermostMessage) {
  const Error inner = Error("disk full").context("write chunk").context("store fact");
  const Error out = rewrap_message(inner);
  EXPECT_EQ(out.message(), "store fact");
  EXPECT_TRUE(out.causes().empty());
  EXPECT_EQ(out.chain(), "store fact");
}

}  // namespace
}  // namespace orv
