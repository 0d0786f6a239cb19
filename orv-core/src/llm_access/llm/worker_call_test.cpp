// The bounded worker call: an answer in time comes back once the worker
// has ended, a slow worker is let go at the bound, a throwing one fails.
#include "llm/worker_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace orv::llm {
namespace {

using namespace std::chrono_literals;

// Set by a thread-local object of the worker as the worker ends, after
// its work has answered.
struct EndMark {
  std::shared_ptr<std::atomic<bool>> ended;
  ~EndMark() { ended->store(true); }
};

TEST(WorkerCall, AnAnswerComesBackAfterTheWorkerHasEnded) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  WorkerResult done = call_on_worker(
      [ended]() -> Reply {
        thread_local EndMark mark{ended};
        (void)mark;
        return std::string("hello");
      },
      5s);
  ASSERT_EQ(done.outcome, WorkerOutcome::Answered);
  ASSERT_TRUE(done.reply);
  EXPECT_EQ(*done.reply, "hello");
  EXPECT_TRUE(ended->load());
}

TEST(WorkerCall, AnErrorAnswerIsAnAnswer) {
  WorkerResult done = call_on_worker([]() -> Reply { return fail(std::string("HTTP 500")); }, 5s);
  ASSERT_EQ(done.outcome, WorkerOutcome::Answered);
  ASSERT_FALSE(done.reply);
  EXPECT_EQ(done.reply.error().message(), "HTTP 500");
}

TEST(WorkerCall, ASlowWorkerIsLetGoAtTheBound) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  WorkerResult done = call_on_worker(
      [release]() -> Reply {
        while (!release->load()) std::this_thread::sleep_for(10ms);
        return std::string("late");
      },
      1s);
  EXPECT_EQ(done.outcome, WorkerOutcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  release->store(true);  // the let-go worker ends on its own
}

TEST(WorkerCall, AThrowingWorkerFails) {
  WorkerResult done = call_on_worker([]() -> Reply { throw std::runtime_error("boom"); }, 5s);
  EXPECT_EQ(done.outcome, WorkerOutcome::Failed);
}

}  // namespace
}  // namespace orv::llm
