// The profile refresh after a pin.
#include "daemon/handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The gate takes the time as an argument, so whole minutes are tested here without waiting.
TEST(HandlersTest, PinsRefreshTheProfileAtMostOnceAMinute) {
  RefreshGate gate;
  EXPECT_TRUE(gate.claim(1'000'000));
  EXPECT_FALSE(gate.claim(1'000'030));
  EXPECT_FALSE(gate.claim(1'000'059));
  EXPECT_TRUE(gate.claim(1'000'061));
  EXPECT_FALSE(gate.claim(1'000'061));
  // The last success was at 1'000'061, exactly 60 seconds earlier, which is enough; the refused
  // claim in between did not push the window on.
  EXPECT_TRUE(gate.claim(1'000'121));

  testing::EnvGuard env;
  // A null value stands for an unset variable. The comparison is exact, so other letter case or a
  // leading space leaves the refresh enabled.
  for (auto [value, enabled] : std::vector<std::pair<const char*, bool>>{{nullptr, true},
                                                                         {"off", false},
                                                                         {"0", false},
                                                                         {"no", false},
                                                                         {"false", false},
                                                                         {"OFF", true},
                                                                         {"False", true},
                                                                         {" off", true},
                                                                         {"", true},
                                                                         {"1", true}}) {
    SCOPED_TRACE(value ? value : "<unset>");
    env.set("ORV_REFLECTION_ENABLED", value);
    EXPECT_EQ(profile_refresh_enabled(), enabled);
  }
}

TEST(HandlersTest, RefreshRunsOnItsOwnThreadWithTheWriter) {
  testing::EnvGuard env;
  env.set("ORV_REFLECTION_ENABLED", nullptr);
  // The thread writes its line only when debugging is on, and the last check needs that line.
  env.set("DEBUG", "");
  DaemonState state;
  const auto caller = std::this_thread::get_id();
  std::promise<bool> ran;  // on a thread of its own
  auto seen = ran.get_future();
  ::testing::internal::CaptureStderr();
  // A fresh gate (as at the daemon's start) lets the first pin refresh; the
  // next one, at once, not.
  RefreshGate gate;
  EXPECT_TRUE(refresh_profile_after_pin(
      state,
      [&](const std::shared_ptr<db::Database>& writer) -> Result<std::size_t> {
        EXPECT_EQ(writer, state.memory_db);
        ran.set_value(std::this_thread::get_id() != caller);
        return fail("no profile yet");
      },
      gate));
  // The refresh runs on a detached thread that cannot be joined, so the promise is the only sign
  // that it ran.
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  EXPECT_FALSE(refresh_profile_after_pin(
      state, [](const auto&) -> Result<std::size_t> { return 1u; }, gate));
  // The promise is fulfilled before the reflection returns, and the line is written after that;
  // the pause gives the thread time to write it.
  std::this_thread::sleep_for(100ms);
  // The match is on the whole output: had the second reflection run, its one fact would have added
  // a "regenerated" line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[reflection] post-pin regen skipped: no profile yet\n");
}

}  // namespace
}  // namespace orv::daemon
