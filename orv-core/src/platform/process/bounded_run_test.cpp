// Bounded child runs: what is kept, what is counted, and that nothing a
// timed-out child started outlives it.
#include "process/bounded_run.h"
#include "process/proc_stat.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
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
  // Killed, it waits as a zombie until init reaps it, which a busy machine
  // may take a while to do: a zombie runs nothing any more.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !process_running(static_cast<std::uint32_t>(grandchild));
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

TEST(BoundedRun, InputIsWrittenWhileTheOutputIsRead) {
  // 4 MiB each way: more than either pipe holds, so writing all the input
  // before reading would stall both sides.
  const std::string input(4u << 20, 'x');
  auto run = run_bounded(shell("cat; echo done >&2"), {.time_limit = 30s, .stream_cap = 8u << 20}, input);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out.size(), input.size());
  EXPECT_EQ(run->out, input);
  EXPECT_EQ(run->err, "done\n");
}

TEST(BoundedRun, AChildThatDoesNotReadItsInputOnlyCutsItShort) {
  const std::string input(4u << 20, 'x');
  // Exits at once without reading: the write ends with EPIPE, no signal.
  auto gone = run_bounded(shell("exec true"), {.time_limit = 30s}, input);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(gone->timed_out);
  EXPECT_TRUE(gone->status.success());
  // Alive but not reading: the write is held only until the limit.
  const auto start = std::chrono::steady_clock::now();
  auto stuck = run_bounded(shell("exec sleep 30"), {.time_limit = 500ms}, input);
  ASSERT_TRUE(stuck) << stuck.error().message();
  EXPECT_TRUE(stuck->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Empty input is an immediate end of file.
  auto empty = run_bounded(shell("cat; echo end"), {.time_limit = 30s}, std::string_view());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->out, "end\n");
}

TEST(BoundedRun, MissingProgramIsAnErrorValue) {
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_FALSE(run_bounded(options, {}));
}

}  // namespace
}  // namespace orv::process
