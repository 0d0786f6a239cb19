// The exact wording of the routing records' errors.
#include "router_log/error_text.h"

#include <gtest/gtest.h>

namespace orv::router_log {
namespace {

TEST(RouterLogErrorText, RoutingFeedbackErrorHasNoCause) {
  const Error e = routing_feedback_store_failed("database is locked");
  EXPECT_EQ(e.message(), "Failed to store routing feedback: database is locked");
  EXPECT_TRUE(e.causes().empty());
}

}  // namespace
}  // namespace orv::router_log
