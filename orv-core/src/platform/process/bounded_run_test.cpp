// Bounded child runs: what is kept, what is counted, and that nothing a
// timed-out child started outlives it.
#include "process/bounded_run.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace orv::process {
namespace {

using namespace std::chrono_literals;

SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.argv = {"sh", "-c", std::move(script)};
  options.in = Stdio::null;
  return options;
}

TEST(BoundedRun, KeepsBothStreamsUpToTheCapAndCountsTheRest) {
  // 10 bytes to standard output with a cap of 4, exactly the cap on error.
  auto run = run_bounded(shell("printf 0123456789; printf abcd >&2; exit 3"),
                         {.time_limit = 10s, .stream_cap = 4});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(run->out, "0123");
  EXPECT_EQ(run->out_dropped, 6u);
  EXPECT_EQ(run->err, "abcd");
  EXPECT_EQ(run->err_dropped, 0u);
}

TEST(BoundedRun, TimeLimitEndsTheChildAndWhatItStarted) {
  // The grandchild records its pid, then both sleep far past the limit.
  auto run = run_bounded(shell("sh -c 'echo $$; exec sleep 30' & wait"),
                         {.time_limit = 500ms, .stream_cap = 1024});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.signal, SIGKILL);
  const pid_t grandchild = std::stoi(run->out);
  // Reaped by init once killed; give it a moment.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "pid " << grandchild << " outlived the run";
}

TEST(BoundedRun, TermGraceLetsTheChildEndByItself) {
  auto run = run_bounded(shell("trap 'echo bye; exit 0' TERM; sleep 30 & wait"),
                         {.time_limit = 300ms, .stream_cap = 1024, .term_grace = 2s});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->out, "bye\n");
}

TEST(BoundedRun, MissingProgramIsAnErrorValue) {
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_FALSE(run_bounded(options, {}));
}

}  // namespace
}  // namespace orv::process
