// Health texts as the reports print them.
#include "health_monitor/health_state.h"

#include <gtest/gtest.h>

namespace orv::health_monitor {
namespace {

// Compares the printed texts character by character, first for the five states, then for a filled
// and a default summary.
TEST(HealthText, States) {
  EXPECT_EQ(display_text(ServerHealthState::Healthy), "\u2705 Healthy");
  EXPECT_EQ(display_text(ServerHealthState::Degraded), "\u26a0\ufe0f  Degraded");
  EXPECT_EQ(display_text(ServerHealthState::Unhealthy), "\u274c Unhealthy");
  EXPECT_EQ(display_text(ServerHealthState::Recovering), "\U0001f504 Recovering");
  EXPECT_EQ(display_text(ServerHealthState::Unknown), "\u2753 Unknown");
}

TEST(HealthText, SummaryRoundsTheResponseTimeDown) {
  // 1'999'900'000 ns are 1999.9 ms, so rounding to nearest would print 2000 and fail here, while
  // the rate does round, from 87.26 to 87.3.
  HealthSummary s{5, 3, 1, 1, 87.26, std::chrono::nanoseconds(1'999'900'000), 42};
  EXPECT_EQ(display_text(s),
            "Servers: 5 total (\u2705 3 healthy, \u26a0\ufe0f 1 degraded, \u274c 1 unhealthy) | "
            "Success: 87.3% | Avg Response: 1999ms | Checks: 42");
  EXPECT_NE(display_text(HealthSummary{}).find("Success: 0.0% | Avg Response: 0ms"), std::string::npos);
}

}  // namespace
}  // namespace orv::health_monitor
