// The gateway turn time-out rule, with the skill-fire's variables.
#include "scheduler/gateway_turn.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace orv::scheduler {
namespace {

// Checks the time-out rule by setting the two variables, capturing standard error and comparing
// the returned seconds. A table covers the accepted, refused and unparsable values; two further
// tests pin the full warning text and a second pair of variables with another default.
constexpr const char* kMs = "ORV_GATEWAY_CLI_TURN_TIMEOUT_MS";
constexpr const char* kSecs = "ORV_SKILL_FIRE_TIMEOUT_SECS";

std::uint64_t skill_fire_timeout() { return gateway_turn_timeout_secs(kMs, 900000, kSecs); }

TEST(GatewayTurnTimeout, Table) {
  struct Case {
    const char* ms;
    const char* secs;
    std::uint64_t want;
    bool warns;
  };
  // With "60000" and "30" the budget is 60 s; 30 is below it, so the result is 60 + 300 = 360 with
  // a warning. "-5" and "abc" do not parse, which gives the same 360 in silence.
  const Case cases[] = {
      {nullptr, nullptr, 1200, false},
      {"0", nullptr, 3900, false},
      {"60000", "30", 360, true},
      {"60000", "60", 60, false},
      {"60000", "61", 61, false},
      {"60000", "-5", 360, false},
      {"60000", "abc", 360, false},
      {"60000", "", 360, false},
      {" +60000 ", " 90 ", 90, false},
      {"60999", nullptr, 360, false},
      {"-1", nullptr, 1200, false},
      {"+", nullptr, 1200, false},
      {"99999999999999999999999", nullptr, 1200, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own guard and sets both variables, a null pointer standing for unset, so
    // no row leans on the values of the one before.
    testing::EnvGuard env;
    env.set(kMs, c.ms);
    env.set(kSecs, c.secs);
    ::testing::internal::CaptureStderr();
    const std::uint64_t got = skill_fire_timeout();
    // Fetching the text also ends the capture, so it is kept in a string for the check and its
    // failure message.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string label = std::string(c.ms ? c.ms : "unset") + "/" + (c.secs ? c.secs : "unset");
    EXPECT_EQ(got, c.want) << label;
    EXPECT_EQ(!err.empty(), c.warns) << label << ": " << err;
  }
}

TEST(GatewayTurnTimeout, WarningNamesBothVariables) {
  testing::EnvGuard env;
  env.set(kMs, "60000");
  env.set(kSecs, "30");
  ::testing::internal::CaptureStderr();
  (void)skill_fire_timeout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[scheduler] ORV_SKILL_FIRE_TIMEOUT_SECS=30s is SHORTER than the gateway's own budget "
            "(ORV_GATEWAY_CLI_TURN_TIMEOUT_MS=60s). The client would abandon turns the gateway is "
            "still running and grade them `unknown`. Using 360s instead \u2014 set "
            "ORV_GATEWAY_CLI_TURN_TIMEOUT_MS if you want a shorter budget.\n");
}

TEST(GatewayTurnTimeout, OtherVariablesAndDefault) {
  testing::EnvGuard env;
  env.set("ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS", nullptr);
  env.set("ORV_HEARTBEAT_TIMEOUT_SECS", nullptr);
  // Both variables are unset, so 240000 ms gives 240 s, and 240 + 300 = 540.
  EXPECT_EQ(gateway_turn_timeout_secs("ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS", 240000,
                                      "ORV_HEARTBEAT_TIMEOUT_SECS"),
            540u);
}

}  // namespace
}  // namespace orv::scheduler
