#include "daemon/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(BlockingPool, FiftyBlockedJobsQueueBehindFourThreads) {
  BlockingPool pool(4);
  std::latch release(1);
  std::atomic<int> now{0}, peak{0}, done{0};
  std::mutex mu;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.post([&] {
      int n = ++now;
      for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
      }
      {
        std::lock_guard lock(mu);
        seen.insert(std::this_thread::get_id());
      }
      release.wait();
      --now;
      ++done;
    }));
  }
  ASSERT_TRUE(eventually([&] { return pool.running() == 4; }));
  EXPECT_EQ(pool.threads(), 4u);
  EXPECT_EQ(pool.queued(), 46u);
  release.count_down();
  ASSERT_TRUE(eventually([&] { return done == 50; }));
  EXPECT_EQ(peak, 4);
  EXPECT_LE(seen.size(), 4u);
  EXPECT_EQ(pool.threads(), 4u);
}

TEST(BlockingPool, RunsInOrderAndSurvivesAThrowingJob) {
  BlockingPool pool(1);
  std::vector<int> order;
  std::promise<void> last;
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("job failed"); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post([&order, i] { order.push_back(i); }));
  ASSERT_TRUE(pool.post([&] { last.set_value(); }));
  ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, StartsThreadsOnlyAsWorkNeedsThem) {
  BlockingPool pool(8);
  EXPECT_EQ(pool.threads(), 0u);
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return pool.running() == 0; }));
  }
  // One job at a time, each finished before the next: an idle thread takes
  // the next, so one thread served them all.
  EXPECT_EQ(pool.threads(), 1u);
}

// Places taken by callers for their own work count against the size: a
// posted job waits for one, and a caller never takes one ahead of a job
// that waits.
TEST(BlockingPool, PlacesTakenByCallersCountAgainstTheSize) {
  BlockingPool pool(2);
  ASSERT_TRUE(pool.take_place());
  ASSERT_TRUE(pool.take_place());
  EXPECT_FALSE(pool.take_place());
  std::promise<void> ran;
  ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
  auto job = ran.get_future();
  EXPECT_EQ(job.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(pool.running(), 2u);
  EXPECT_EQ(pool.queued(), 1u);

  pool.give_back_place();
  ASSERT_EQ(job.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(eventually([&] { return pool.running() == 1; }));
  ASSERT_TRUE(pool.take_place());
  EXPECT_FALSE(pool.take_place());

  pool.give_back_place();
  pool.give_back_place();
  EXPECT_EQ(pool.running(), 0u);

  // A job waiting for a place keeps it from callers: the place given back
  // is the job's, before its thread has even woken to take it.
  BlockingPool one(1);
  ASSERT_TRUE(one.take_place());
  std::latch release(1);
  std::promise<void> started;
  ASSERT_TRUE(one.post([&] {
    started.set_value();
    release.wait();
  }));
  one.give_back_place();
  EXPECT_FALSE(one.take_place());
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(one.take_place());
  release.count_down();
  ASSERT_TRUE(eventually([&] { return one.running() == 0; }));
  EXPECT_TRUE(one.take_place());
  one.give_back_place();
}

}  // namespace
}  // namespace orv::daemon
