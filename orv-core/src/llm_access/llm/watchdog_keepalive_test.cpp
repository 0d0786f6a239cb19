// The keep-alive on a simulated clock (when it marks, when it ends) and on
// the real one (how soon it notices its flag, and the guard's flag).
#include "llm/watchdog_keepalive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/error.h"
#include "util/progress.h"

namespace orv::llm {
namespace {

using std::chrono::milliseconds;

// Runs the body on a clock that only the sleeps move; the call it guards
// ends (its flag is set) once `call_ms` have passed. Returns the simulated
// milliseconds at each mark, and the time the body returned in `ended_ms`.
std::vector<std::int64_t> marks_for_call(std::int64_t call_ms, std::int64_t* ended_ms = nullptr) {
  auto stop = std::make_shared<std::atomic<bool>>(call_ms <= 0);
  std::int64_t now = 0;
  std::vector<std::int64_t> marks;
  KeepaliveHooks hooks{[&] { marks.push_back(now); },
                       [&](milliseconds d) {
                         now += d.count();
                         if (now >= call_ms) stop->store(true);
                       }};
  watchdog_keepalive(stop, hooks);
  if (ended_ms) *ended_ms = now;
  return marks;
}

TEST(WatchdogKeepalive, MarksEveryTenSecondsWhileTheCallRuns) {
  struct Case {
    std::int64_t call_ms;
    std::vector<std::int64_t> marks;
    std::int64_t ended_ms;
  };
  const Case cases[] = {
      {0, {}, 0},                            // flag set before the start: no mark at all
      {300, {0}, 500},                       // set during the first sleep: one mark, one sleep
      {10000, {0}, 10000},                   // set during the 20th sleep: no second mark
      {10001, {0, 10000}, 10500},
      {35000, {0, 10000, 20000, 30000}, 35000},
  };
  for (const Case& c : cases) {
    std::int64_t ended = -1;
    EXPECT_EQ(marks_for_call(c.call_ms, &ended), c.marks) << c.call_ms;
    EXPECT_EQ(ended, c.ended_ms) << c.call_ms;
  }
}

TEST(WatchdogKeepalive, RealThreadStampsAtOnceAndEndsSoonAfterItsFlag) {
  util::last_progress_at().store(0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([stop] { watchdog_keepalive(stop); });
  for (int i = 0; i < 100 && util::last_progress_at().load() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  const std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  EXPECT_LE(util::last_progress_at().load(), now);
  EXPECT_GE(util::last_progress_at().load() + 2, now);

  auto set_at = std::chrono::steady_clock::now();
  stop->store(true);
  thread.join();
  EXPECT_LE(std::chrono::steady_clock::now() - set_at, milliseconds(700));
}

TEST(WatchdogKeepalive, StoppingStampsOnceMore) {
  WatchdogKeepalive guard = WatchdogKeepalive::start();
  // Let the thread take its first stamp, then make the clock look stale.
  for (int i = 0; i < 100 && util::last_progress_at().load() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(50));
  util::last_progress_at().store(1);
  guard.stop();
  EXPECT_GT(util::last_progress_at().load(), 1u);
  // A second stop (the destructor's) does not stamp again.
  util::last_progress_at().store(1);
  guard.stop();
  EXPECT_EQ(util::last_progress_at().load(), 1u);
}

TEST(WatchdogKeepalive, GuardSetsItsFlagWhenTheCallReturnsAnError) {
  KeepaliveStop seen;
  Result<int> r = with_watchdog_keepalive([&]() -> Result<int> {
    WatchdogKeepalive probe = WatchdogKeepalive::start();
    seen = probe.flag();
    EXPECT_FALSE(seen->load());
    return fail(Error("provider failed"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "provider failed");
  EXPECT_TRUE(seen->load());

  WatchdogKeepalive moved = WatchdogKeepalive::start();
  KeepaliveStop first = moved.flag();
  moved = WatchdogKeepalive::start();
  EXPECT_TRUE(first->load()) << "a keep-alive replaced by another must stop";
  EXPECT_FALSE(moved.flag()->load());
}

}  // namespace
}  // namespace orv::llm
