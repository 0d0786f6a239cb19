// The vector-cache refresh task on a driven clock.
#include "daemon/vector_cache_task.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::daemon {
namespace {

using namespace std::chrono;

// The clock and the refresh are both replaced, so no time passes and no file is opened; the
// made-up path only has to arrive unchanged.
TEST(VectorCacheTask, RefreshesEveryMinuteWithTheFreshnessOf780Seconds) {
  const steady_clock::time_point t0{};
  steady_clock::time_point now = t0;
  int sleeps_left = 4;
  TaskClock clock{
      .now = [&] { return now; },
      .sleep_until =
          [&](steady_clock::time_point when) {
            // Four sleeps succeed and the fifth returns false, which ends the task.
            if (sleeps_left-- <= 0) return false;
            if (when > now) now = when;
            return true;
          },
  };
  std::vector<std::pair<long, std::int64_t>> runs;  // (seconds since start, freshness)
  vector_cache_task("/p/memory.db", clock,
                    [&](const std::filesystem::path& path, std::int64_t age) {
                      EXPECT_EQ(path, "/p/memory.db");
                      runs.emplace_back(duration_cast<seconds>(now - t0).count(), age);
                    });
  // Four sleeps give only three refreshes, because the tick at the start is skipped: they fall at
  // 60, 120 and 180 seconds, each with the limit of 780.
  EXPECT_EQ(runs, (std::vector<std::pair<long, std::int64_t>>{{60, 780}, {120, 780}, {180, 780}}));
}

TEST(VectorCacheTask, AMissingFileIsSkippedSilently) {
  ::testing::internal::CaptureStderr();
  // The folder does not exist either, so the read-only open fails and the function returns before
  // it reaches the cache.
  refresh_vector_cache_from_file("/nonexistent/orv/memory.db", 780);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orv::daemon
