// The command kind over fixture programs: the child's arguments and
// environment, exit codes and time limits as run records, the planned-text
// SQL refusal, the follow-up task, and the summary and result texts.
#include "scheduler/command_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scheduler/kinds.h"
#include "scheduler/schedule_text.h"
#include "support/kind_run_fixture.h"
#include "support/live_process.h"

namespace orv::scheduler {
namespace {

using testing::one;

// A file that is missing reads as an empty string, so a child that never wrote it shows up as a
// plain mismatch in the caller.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pins both sides of the length limit: 400 bytes stay whole, and 401 become 397 characters plus
// "...". The 1000-character planned text is cut the same way, with the outcome still appended
// after it.
TEST(CommandTexts, SummaryLineAndShortenedResult) {
  EXPECT_EQ(command_summary_line("nightly", 3, nullptr, "ok"), "[scheduler] Ran task \"nightly\" (id=3): ok");
  const std::string planned = "write\nthe tests";
  EXPECT_EQ(command_summary_line("a", 1, &planned, "exit 1"),
            "[scheduler] Ran task \"a\" (id=1): write the tests — exit 1");
  const std::string long_text(1000, 'x');
  EXPECT_EQ(command_summary_line("a", 1, &long_text, "ok"),
            "[scheduler] Ran task \"a\" (id=1): " + std::string(397, 'x') + "... — ok");
  EXPECT_EQ(shortened_result(std::string(400, 'y')), std::string(400, 'y'));
  EXPECT_EQ(shortened_result(std::string(401, 'y')), std::string(397, 'y') + "...");
}

// The tests share one pattern: task() supplies a context, script() supplies a small shell program
// for ctx.exe, and run() reads a column of the run record afterwards. What the child saw comes
// back through files that the script writes into the fixture's directory.
class CommandKind : public testing::KindRunTest {};

TEST_F(CommandKind, BrainChildGetsThePayloadAndTheInternalMark) {
  // Quotes and a line feed in the payload show that it reaches the child as one argument, with no
  // shell splitting or unquoting it.
  auto ctx = task("nightly", "query", "qo 'say \"hi\"'\nsecond line");
  const auto seen = dir_.path() / "seen";
  ctx.exe = script("orv", "printf '%s|%s|%s' \"$1\" \"$2\" \"$ORV_INTERNAL\" > '" + seen.string() +
                              "'; pwd >> '" + seen.string() + "'");
  run_command_task(ctx);
  // printf writes no line feed, so the output of `pwd` follows the 1 of ORV_INTERNAL directly. It
  // also shows that the child started in the project root.
  EXPECT_EQ(slurp(seen), "brain|qo 'say \"hi\"'\nsecond line|1" + dir_.path().string() + "\n");
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("reason"), "NULL");
  EXPECT_EQ(run("meta"), R"({"spawned":true})");
  EXPECT_EQ(log_line(), "[scheduler] Ran task \"nightly\" (task_id:" + std::to_string(ctx.row.id) + "): ok");
}

TEST_F(CommandKind, SelfImproveRunsItsOwnCommandWithoutThePayload) {
  auto ctx = task("improve", "query", "qo 'Self Improve' now");
  const auto seen = dir_.path() / "seen";
  // `$#` is the number of arguments; 1 shows that the payload was dropped and not passed as a
  // second one.
  ctx.exe = script("orv", "echo \"$#:$1\" > '" + seen.string() + "'");
  run_command_task(ctx);
  EXPECT_EQ(slurp(seen), "1:self-improve-run\n");
}

TEST_F(CommandKind, FailedRunIsCouldNotAndReArmed) {
  auto ctx = task("failing", "query", "qo 'x'");
  ctx.exe = script("orv", "exit 1");
  run_command_task(ctx);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "exit 1");
  // A failed run must not leave the task stuck, so its next time has to lie after the tick's
  // start. Both sides are text, so the comparison relies on their sharing one sortable form.
  const std::string next = one(*db_, "SELECT next_run_at FROM scheduled_tasks WHERE id = " + std::to_string(ctx.row.id));
  EXPECT_GT(next, instant_text(ctx.clock.start)) << "re-armed from the tick's start";
}

TEST_F(CommandKind, SpawnFailureIsRecorded) {
  auto ctx = task("lost", "query", "qo 'x'");
  run_command_task(ctx);  // the fixture's executable does not exist
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "spawn failed");
}

TEST_F(CommandKind, OverrunningChildIsKilledWithItsGrandchild) {
  auto ctx = task("x", "query", "qo 'x'");
  const auto pids = dir_.path() / "pids";
  // The shell records the pid of a background sleep, its grandchild to the test, and then its own,
  // so both can be checked after the kill.
  ctx.exe = script("orv", "sleep 30 & echo $! > '" + pids.string() + "'; echo $$ >> '" +
                              pids.string() + "'; sleep 30");
  ctx.time_limit_secs = 1;
  ::testing::internal::CaptureStderr();
  // The script would sleep for 30 s, so ending in under 10 s proves that it was stopped. The limit
  // of 1 s plus the 2 s grace leaves ample slack for a slow machine.
  const auto started = std::chrono::steady_clock::now();
  run_command_task(ctx);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scheduler] task x killed after 1s timeout\n"), std::string::npos) << err;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "timeout after 1s");
  std::ifstream in(pids);
  // Each pid gets up to 3 s to disappear, as a process may vanish slightly after run_command_task
  // returns.
  for (std::uint32_t pid; in >> pid;) EXPECT_TRUE(testing::gone_within(pid, std::chrono::seconds(3))) << pid;
}

// A limit of 0 is a real limit and does not mean "unlimited": the 30 s child times out at once.
// Stderr is captured only to keep the timeout line out of the test output.
TEST_F(CommandKind, ZeroLimitEndsTheChildAtOnce) {
  auto ctx = task("x", "query", "qo 'x'");
  ctx.exe = script("orv", "sleep 30");
  ctx.time_limit_secs = 0;
  ::testing::internal::CaptureStderr();
  run_command_task(ctx);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run("reason"), "timeout after 0s");
}

TEST_F(CommandKind, PlannedSqlStartsNoChild) {
  auto ctx = task("auto", "query", "qo 'autonomous run'");
  const auto marker = dir_.path() / "ran";
  ctx.exe = script("orv", "touch '" + marker.string() + "'");
  // The refusal needs both settings: the autonomous flag and a payload that differs from the
  // stored one.
  ctx.autonomous = true;
  ctx.payload = "DELETE FROM scheduled_tasks";
  run_command_task(ctx);
  // The marker file would exist had the script started. The task's own row, still counted below,
  // shows that the DELETE was not executed either.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "SQL statements are not run by the scheduler");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM scheduled_tasks"), "1");
}

// The payload is SQL, but it is the stored one, so it counts as the task's own command and is
// handed to `brain` as text.
TEST_F(CommandKind, StoredSqlPayloadRunsThroughBrain) {
  auto ctx = task("sql", "query", "select 1");
  const auto seen = dir_.path() / "seen";
  ctx.exe = script("orv", "echo \"$1 $2\" > '" + seen.string() + "'");
  run_command_task(ctx);
  EXPECT_EQ(slurp(seen), "brain select 1\n");
}

TEST_F(CommandKind, FollowUpIsAddedOnceAndOneShotForIn) {
  auto ctx = task("auto", "query", "qo 'autonomous run'");
  ctx.exe = script("orv", "exit 0");
  ctx.autonomous = true;
  ctx.payload = "write the tests";
  // The "in " prefix is what makes the added task one-shot, seen as the trailing 1 in the row
  // below.
  ctx.follow_up_schedule = "in 2h";
  run_command_task(ctx);
  // The stored payload does not contain "self improve", so the follow-up gets the
  // autonomous-continue name and payload.
  EXPECT_EQ(one(*db_, "SELECT payload || '|' || payload_type || '|' || one_shot FROM scheduled_tasks "
                      "WHERE name = 'autonomous-continue'"),
            "qo 'autonomous continue'|query|1");
  ctx.clock.start = std::chrono::system_clock::now();
  run_command_task(ctx);
  // The follow-up from the first run is still enabled, so the second run finds it by name and adds
  // nothing.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM scheduled_tasks WHERE name = 'autonomous-continue'"), "1");
}

}  // namespace
}  // namespace orv::scheduler
