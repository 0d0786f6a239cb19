// The worker watchdog driven by a fake clock, with scripted pings and
// ensures, and once with the real ping against a stand-in worker.
#include "daemon/worker_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_task_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/worker_standin.h"

namespace orv::daemon {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

enum class Ping { ok, dead, busy, panic };

using FakeClock = testing::FakeTaskClock;

struct Outcome {
  std::vector<std::string> lines;
  std::vector<long> ping_at_ms;
  int ensures = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the watchdog over `script`, one entry per ping, until it is used
// up. `ensure` answers the recycles in turn (then success).
Outcome watch(std::deque<Ping> script, std::deque<std::function<Status()>> ensure = {}) {
  FakeClock fake;
  fake.done = [&] { return script.empty(); };
  auto clock = fake.clock();
  Outcome out;
  auto ping = [&](const fs::path&) -> Status {
    out.ping_at_ms.push_back(fake.ms());
    const Ping next = script.front();
    script.pop_front();
    switch (next) {
      case Ping::ok:
        return {};
      case Ping::dead:
        return fail("sock_connect: Connection refused");
      case Ping::busy:
        return fail("sock_connect: Resource temporarily unavailable");
      case Ping::panic:
        throw std::runtime_error("boom");
    }
    return {};
  };
  auto recycle = [&](const fs::path&) -> Status {
    ++out.ensures;
    if (ensure.empty()) return {};
    auto step = ensure.front();
    ensure.pop_front();
    return step();
  };
  ::testing::internal::CaptureStderr();
  worker_watchdog_task("/nowhere", clock, ping, recycle);
  out.lines = split_lines(::testing::internal::GetCapturedStderr());
  return out;
}

const std::string kTag = "[qo daemon] worker watchdog: ";
const std::string kDead = "sock_connect: Connection refused";

std::string failed(int n, const std::string& why = kDead) {
  return kTag + "ping #" + std::to_string(n) + " failed: " + why;
}
std::string recycling(int n) {
  return kTag + "recycling worker after 2 consecutive ping failures (recycle " + std::to_string(n) +
         "/5)";
}
const std::string kUnhealthy =
    kTag +
    "worker UNHEALTHY after 5 consecutive recycles \u2014 backing off (no further auto-recycle until "
    "it pings healthy or daemon restarts). Likely warmup/ORT-init wedge; check ORV_WORKER_WARMUP.";

TEST(WorkerWatchdog, OneFailureThenSuccessRecoversWithoutRecycle) {
  testing::ScopedEnv debug("DEBUG", nullptr);
  const auto out = watch({Ping::ok, Ping::dead, Ping::ok, Ping::ok});
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           failed(1), kTag + "ping recovered after 1 failure(s) / 0 recycle(s)"}));
  EXPECT_EQ(out.ensures, 0);
  // A minute's sleep, then a ping every 30 s.
  EXPECT_EQ(out.ping_at_ms, (std::vector<long>{60000, 90000, 120000, 150000}));
}

// Recycled at every second failure up to five times, whatever the ensure
// answers; then only the back-off line at every second failure, until a
// ping succeeds and resets both counters.
TEST(WorkerWatchdog, DeadWorkerIsRecycledFiveTimesThenBackedOff) {
  testing::ScopedEnv debug("DEBUG", nullptr);
  std::deque<Ping> script(14, Ping::dead);
  script.push_back(Ping::ok);
  script.push_back(Ping::dead);
  const auto out = watch(script, {[] { return Status(fail("cannot find own binary")); },
                                  []() -> Status { throw std::runtime_error("spawn blew up"); }});
  std::vector<std::string> want;
  for (int r = 1; r <= 5; ++r) {
    want.push_back(failed(1));
    want.push_back(failed(2));
    want.push_back(recycling(r));
    if (r == 1) want.push_back(kTag + "ensure failed: cannot find own binary");
    if (r == 2) want.push_back(kTag + "ensure task panic: spawn blew up");
  }
  for (int b = 0; b < 2; ++b) {
    want.push_back(failed(1));
    want.push_back(failed(2));
    want.push_back(kUnhealthy);
  }
  want.push_back(kTag + "ping recovered after 0 failure(s) / 5 recycle(s)");
  want.push_back(failed(1));
  EXPECT_EQ(out.lines, want);
  EXPECT_EQ(out.ensures, 5);
}

TEST(WorkerWatchdog, BusyAnswersAreTransient) {
  testing::ScopedEnv debug("DEBUG", nullptr);
  // Twice busy: silent, and the counters stay as they were (the next
  // failure is the second).
  auto out = watch({Ping::dead, Ping::busy, Ping::busy, Ping::dead});
  EXPECT_EQ(out.lines, (std::vector<std::string>{failed(1), failed(2), recycling(1)}));
  EXPECT_EQ(out.ping_at_ms, (std::vector<long>{60000, 90000, 90250, 120000}));

  // Busy, then an answer within the 250 ms pause: a success.
  out = watch({Ping::dead, Ping::busy, Ping::ok});
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           failed(1), kTag + "ping recovered after 1 failure(s) / 0 recycle(s)"}));

  // Busy, then dead: the retry's failure counts.
  out = watch({Ping::busy, Ping::dead});
  EXPECT_EQ(out.lines, (std::vector<std::string>{failed(1)}));

  testing::ScopedEnv on("DEBUG", "");
  out = watch({Ping::busy, Ping::busy});
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                kTag + "EAGAIN twice \u2014 treating as transient (busy worker), not a failure"}));
}

TEST(WorkerWatchdog, APanickingPingIsAFailure) {
  const auto out = watch({Ping::panic, Ping::panic});
  EXPECT_EQ(out.lines, (std::vector<std::string>{failed(1, "task panic: boom"),
                                                 failed(2, "task panic: boom"), recycling(1)}));
}

// The real ping: a reply line without "pong" fails with the line trimmed.
TEST(WorkerWatchdog, ReplyWithoutPongFailsWithTheTrimmedLine) {
  for (const auto& [reply, payload] :
       {std::pair<std::string, std::string>{"\n", ""}, {"  {\"stdout\":\"pang\"} \n", "{\"stdout\":\"pang\"}"}}) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / ".orv");
    testing::StandInWorker worker(dir.path(), reply);
    int sleeps = 0;
    FakeClock fake;
    fake.done = [&] { return ++sleeps > 2; };  // the boot sleep and one tick
    auto clock = fake.clock();
    int ensures = 0;
    ::testing::internal::CaptureStderr();
    worker_watchdog_task(dir.path(), clock, {}, [&](const fs::path&) {
      ++ensures;
      return Status();
    });
    EXPECT_EQ(split_lines(::testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  failed(1, "worker ping returned unexpected payload: " + payload)}));
    EXPECT_EQ(worker.request(), "{\"cmd\":\"ping\"}\n");
    EXPECT_EQ(ensures, 0);
  }
}

}  // namespace
}  // namespace orv::daemon
