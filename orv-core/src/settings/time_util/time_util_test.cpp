// The current time as a stored text and as Unix seconds.
#include "time_util/time_util.h"

#include <gtest/gtest.h>

#include <ctime>

namespace orv::time_util {
namespace {

using namespace std::chrono;

// Checks the two conversions with fixed instants, and the forms that read the clock by shape or
// bounds, since their values change from call to call.
TEST(TimeUtil, StoredTextOfAnInstant) {
  // The 999 milliseconds must be dropped: rounding to the nearest second would give 09:05:08.
  const auto at = system_clock::time_point(sys_days{2025y / 5 / 1} + hours(9) + minutes(5) + seconds(7) +
                                           milliseconds(999));
  EXPECT_EQ(utc_string(at), "2025-05-01 09:05:07");
  EXPECT_EQ(utc_string(system_clock::time_point{}), "1970-01-01 00:00:00");
  const std::string now = now_utc_string();
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now.substr(0, 4), std::to_string(static_cast<int>(
                                  year_month_day{floor<days>(system_clock::now())}.year())));
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[16], ':');
  EXPECT_EQ(now_local_string().size(), now_utc_string().size());
}

TEST(TimeUtil, UnixSeconds) {
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1'700'000'000) + milliseconds(900))),
            1'700'000'000u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{}), 0u);
  // This floors to -1 second, so it reaches the clamp to 0; the epoch itself does not.
  EXPECT_EQ(unix_seconds(system_clock::time_point(-milliseconds(1))), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(-hours(24 * 365))), 0u);
  // Read before unix_now, to serve as a lower bound; two seconds of slack allow for a tick between
  // the readings.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t now = unix_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
}

}  // namespace
}  // namespace orv::time_util
