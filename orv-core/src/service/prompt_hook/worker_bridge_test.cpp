// The worker bridges against a stand-in worker listening on
// `.orv/worker.sock`, and the intent-signal cache.
#include "prompt_hook/worker_bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::TempDir;
using worker::WorkerReply;

// Reads one line per connection, waits `delay`, answers `reply` and a line
// feed (or nothing at all when `reply` is empty), until destroyed.
class StandInWorker {
 public:
  // The comma expression creates `.orv` first and then yields the socket path, so the folder
  // exists before the listener is handed a path inside it. The handler captures `this`, so a
  // StandInWorker must stay where it was built.
  StandInWorker(const fs::path& root, std::string reply, std::chrono::milliseconds delay = 0ms)
      : reply_(std::move(reply)),
        delay_(delay),
        listener_((fs::create_directories(root / ".orv"), worker::worker_socket_path(root)), 8,
                  [this](int c) { serve(c); }) {}
  // Returns a copy taken under the lock, because serve() may be appending from the listener's side
  // while a test reads.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Owns `c` and closes it on both ways out: at once for a liveness check, otherwise after the
  // reply or the silent wait.
  void serve(int c) {
    // The line keeps its line feed, which is why the expected requests in the tests end in one.
    const std::string line = orv::testing::read_first_line(c);
    if (line.empty()) {  // a liveness check: connected and closed at once
      ::close(c);
      return;
    }
    {
      // The lock covers the append alone, so lines() is not held up by the reply delay that
      // follows.
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!listener_.stopping() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    // The silent case holds the connection open until teardown. Closing it here would give the
    // client an end of stream, and the test of the reply timeout would measure that instead.
    if (reply_.empty()) {
      while (!listener_.stopping()) std::this_thread::sleep_for(10ms);
    } else {
      // The client may have hung up during the delay. MSG_NOSIGNAL turns a send to a closed peer
      // into an error return, where SIGPIPE would end the whole test process.
      const std::string out = reply_ + "\n";
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::string reply_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  // Declared last, so it is built after the members serve() uses and destroyed before them.
  orv::testing::UnixListener listener_;
};

// Real socket checks, no worker launch, sleeps counted instead of slept.
struct CountingSeams {
  // The counters are atomic because start_intent_signal_task runs the seams on a thread of its
  // own.
  std::atomic<int> ensures{0};
  std::atomic<int> sleeps{0};
  std::atomic<long> slept_ms{0};
  // What the fake ensure returns on each call; a test that wants a failed start sets it before
  // running a bridge.
  Status ensure_result{};
  // The lambdas hold `this`, so the CountingSeams must outlive the last call through any
  // BridgeSeams made here, including calls from a task's own thread.
  BridgeSeams seams() {
    // Only the socket check is taken from the real seams; the null ensure is never called, as the
    // fake one replaces it.
    auto real = real_bridge_seams(nullptr);
    return BridgeSeams{
        .ensure =
            [this](const fs::path&) {
              ++ensures;
              return ensure_result;
            },
        .socket_alive = real.socket_alive,
        .sleep =
            [this](std::chrono::milliseconds d) {
              // Returning without sleeping lets the forty rounds of a missing worker pass at once
              // while the total stays measurable.
              ++sleeps;
              slept_ms += d.count();
            },
    };
  }
};

TEST(WorkerBridge, SendsTheBrainRequestAndReadsTheReply) {
  TempDir dir;
  StandInWorker worker(dir.path(), R"({"code":0,"stderr":"warn","stdout":"intent: search\n"})");
  CountingSeams counting;
  BridgeInput input{.root = dir.path(), .query = "find \"the\" notes", .timeout_ms = 700};

  // Both bridges share one signature and send the same request, so one loop covers them through
  // function pointers.
  for (auto* bridge : {&intent_signal_via_worker, &router_exec_via_worker}) {
    auto reply = (*bridge)(input, counting.seams());
    ASSERT_TRUE(reply) << reply.error().chain();
    EXPECT_EQ(*reply, (WorkerReply{"intent: search\n", "warn", 0}));
  }
  // The quotes in the query must arrive escaped, and the timeout must be the caller's 700, without
  // the reply margin added.
  const std::string expected =
      R"({"args":{"clean":true,"query":"find \"the\" notes","skip_memory_prefetch":true,"timeout_ms":700},"cmd":"brain"})"
      "\n";
  EXPECT_EQ(worker.lines(), (std::vector<std::string>{expected, expected}));
  // One ensure per bridge call, even though a worker is already listening.
  EXPECT_EQ(counting.ensures.load(), 2);
  EXPECT_EQ(counting.sleeps.load(), 0);  // the socket answered the first check
}

TEST(WorkerBridge, WithoutAWorkerWaitsFortyRoundsThenFailsToSend) {
  TempDir dir;
  CountingSeams counting;
  // A refused start does not end the bridge: it still waits for the socket, since the sleeps below
  // are counted after this failure.
  counting.ensure_result = fail("spawn refused");
  BridgeInput input{.root = dir.path(), .query = "q", .timeout_ms = 100};

  {
    orv::testing::ScopedEnv env("DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    auto reply = intent_signal_via_worker(input, counting.seams());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(reply);
  }
  // Checked before the second bridge call, which adds to the same counters. The sum is 40 rounds
  // of 50 ms, so 2000 ms.
  EXPECT_EQ(counting.sleeps.load(), 40);
  EXPECT_EQ(counting.slept_ms.load(), 2000);

  orv::testing::ScopedEnv env("DEBUG", "");
  ::testing::internal::CaptureStderr();
  // With DEBUG set, the same ensure failure is written to standard error under the router bridge's
  // own prefix; the call fails as before.
  EXPECT_FALSE(router_exec_via_worker(input, counting.seams()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[router-exec] worker::ensure failed: spawn refused\n");
}

TEST(WorkerBridge, ReplyWaitIsTheWorkersTimePlusAMargin) {
  TempDir dir;
  StandInWorker silent(dir.path(), "");
  CountingSeams counting;
  const auto start = std::chrono::steady_clock::now();
  auto reply = intent_signal_via_worker({.root = dir.path(), .query = "q", .timeout_ms = 200},
                                        counting.seams());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(reply);
  // The lower bound is the worker's 200 ms plus kWorkerReplyMargin's 2000 ms. The upper bound of
  // 5000 ms leaves room for a slow machine.
  EXPECT_GE(took, 2200ms);
  EXPECT_LT(took, 5000ms);
}

TEST(WorkerBridge, ReplyFieldsFallBackWhenAbsentOrMistyped) {
  struct Case {
    const char* line;
    WorkerReply want;
  };
  // A missing or mistyped `code` becomes 1, so a malformed reply cannot pass as a success. The
  // string "0" and the float 1.0 both count as mistyped, and each text field falls back on its
  // own.
  const Case cases[] = {
      {R"({})", {"", "", 1}},
      {R"({"stdout":5,"stderr":null,"code":"0"})", {"", "", 1}},
      {R"({"stdout":"a","code":-3})", {"a", "", -3}},
      {R"({"code":4294967296})", {"", "", 0}},  // 2^32: its low 32 bits
      {R"({"code":1.0})", {"", "", 1}},
  };
  for (const auto& c : cases) {
    auto r = worker::parse_worker_reply(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(*r, c.want) << c.line;
  }
  // Text that is not JSON is an error, unlike an object with missing fields, which still yields a
  // reply.
  EXPECT_FALSE(worker::parse_worker_reply("not json"));
  EXPECT_FALSE(worker::parse_worker_reply(""));
}

TEST(IntentSignalCacheTest, FullCacheEvictsTheEarliestBeforeInserting) {
  IntentSignalCache cache;
  const auto t0 = std::chrono::steady_clock::now();
  // Each key gets an instant one second after the last, so which entry is earliest depends on the
  // given times and not on clock resolution or map order.
  for (int i = 0; i < 32; ++i)
    cache.insert("k" + std::to_string(i), "s", t0 + std::chrono::seconds(i));
  EXPECT_EQ(cache.size(), 32u);

  // The cache holds 32, so k0 (stored at t0) goes before k32 enters: 32 - 1 + 1 = 32.
  cache.insert("k32", "new", t0 + 100s);
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_FALSE(cache.lookup("k0"));
  EXPECT_TRUE(cache.lookup("k1"));

  // A key already present still makes room first: here the earliest is k1.
  cache.insert("k5", "again", t0 + 101s);
  // k1 was evicted and k5 only overwritten, so the count drops: 32 - 1 + 0 = 31.
  EXPECT_EQ(cache.size(), 31u);
  EXPECT_FALSE(cache.lookup("k1"));
  EXPECT_EQ(cache.lookup("k5")->signal, "again");

  // When the present key is itself the earliest, it is replaced: 31 stays 31.
  IntentSignalCache own;
  for (int i = 0; i < 32; ++i)
    own.insert("k" + std::to_string(i), "s", t0 + std::chrono::seconds(i));
  // The eviction removes k0 itself and the insertion puts it back, so the count ends at 32 - 1 + 1
  // = 32.
  own.insert("k0", "mine", t0 + 200s);
  EXPECT_EQ(own.size(), 32u);
  EXPECT_EQ(own.lookup("k0")->signal, "mine");
}

TEST(IntentSignalTask, DeliversEveryAnswerButCachesOnlyGoodOnes) {
  struct Case {
    const char* reply;
    bool cached;
  };
  // The last case has no `code`, which reads as 1, so its answer is delivered but not cached.
  const Case cases[] = {
      {R"({"code":0,"stdout":" signal \n"})", true},
      {R"({"code":1,"stdout":"signal"})", false},
      {R"({"code":0,"stdout":"  \n\t"})", false},
      {R"({"stdout":"signal"})", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    StandInWorker worker(dir.path(), c.reply);
    CountingSeams counting;
    auto cache = std::make_shared<IntentSignalCache>();
    std::promise<IntentOutcome> promise;
    auto future = promise.get_future();
    // Runs on this thread, so both the delivery and the cache are settled when it returns.
    intent_signal_task({.root = dir.path(), .query = "q", .timeout_ms = 100}, "key", cache,
                       std::move(promise), counting.seams());
    auto outcome = future.get();
    // A reply with a non-zero code is still a value; the error side is for a bridge that failed.
    ASSERT_TRUE(outcome) << c.reply;
    EXPECT_EQ(cache->lookup("key").has_value(), c.cached) << c.reply;
    if (c.cached) {
      EXPECT_EQ(cache->lookup("key")->signal, " signal \n");  // kept as received
    }
  }
}

TEST(IntentSignalTask, FailuresAreDeliveredAsText) {
  TempDir dir;
  auto cache = std::make_shared<IntentSignalCache>();
  CountingSeams counting;
  auto seams = counting.seams();
  // Throws instead of returning a failed Status, to reach the task's handling of exceptions.
  // Without it the exception would escape the task and the waiter would get no text.
  seams.ensure = [](const fs::path&) -> Status { throw std::runtime_error("bridge blew up"); };
  std::promise<IntentOutcome> promise;
  auto future = promise.get_future();
  intent_signal_task({.root = dir.path(), .query = "q", .timeout_ms = 10}, "key", cache,
                     std::move(promise), seams);
  auto outcome = future.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "join error: bridge blew up");

  // No worker: the send's own error text.
  std::promise<IntentOutcome> second;
  auto second_future = second.get_future();
  // The waiting rounds are only counted, so this reaches the failing send without real delay.
  intent_signal_task({.root = dir.path(), .query = "q", .timeout_ms = 10}, "key", cache,
                     std::move(second), counting.seams());
  auto missing = second_future.get();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("worker.sock"), std::string::npos) << missing.error();
  EXPECT_EQ(cache->size(), 0u);
}

TEST(IntentSignalTask, ALateAnswerIsStillCachedAfterTheWaiterGaveUp) {
  TempDir dir;
  // The 400 ms delay lies well past the 50 ms the waiter allows and well inside the bridge's own
  // limit of 1000 + 2000 ms.
  StandInWorker worker(dir.path(), R"({"code":0,"stdout":"late"})", 400ms);
  CountingSeams counting;
  auto cache = std::make_shared<IntentSignalCache>();
  {
    // The future lives only in this block, so the task later delivers to a receiver that is gone.
    // It must still reach the cache.
    auto future = start_intent_signal_task({.root = dir.path(), .query = "q", .timeout_ms = 1000},
                                           "late-key", cache, counting.seams());
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
  }  // the prompt stops waiting
  // With the future gone, the cache is the only sign that the task has finished its work, so it is
  // polled, with a deadline that keeps a failure from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cache->lookup("late-key") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(cache->lookup("late-key"));
  EXPECT_EQ(cache->lookup("late-key")->signal, "late");
}

}  // namespace
}  // namespace orv::prompt_hook
