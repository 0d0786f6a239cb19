// The reaper task's runs, the workspace refresh's opening step and the
// turn log's retention over a real orv-core.db.
#include "daemon/upkeep_tasks.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "db/core_path.h"
#include "memory/janitorial.h"
#include "records/turn_event_rows.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using orv::testing::TempDir;

// Each step appends its own letter, so the string shows both how often the steps ran and in what
// order: the log check follows the tenth reaper pass.
TEST(ReaperTask, EveryTenthRunAlsoChecksTheLog) {
  std::string calls;
  ReaperRuns runs(ReaperRuns::Steps{[&] { calls += 'r'; }, [&] { calls += 'L'; }});
  for (int i = 0; i < 9; ++i) runs.run();
  EXPECT_EQ(calls, "rrrrrrrrr");  // the ninth run: no log check
  runs.run();
  EXPECT_EQ(calls, "rrrrrrrrrrL");
  // Another ten runs give the same pattern, which shows that the counter starts over. Without the
  // reset, an L would follow each run from the tenth on.
  for (int i = 0; i < 10; ++i) runs.run();
  EXPECT_EQ(calls,
            "rrrrrrrrrrL"
            "rrrrrrrrrrL");
}

// Uses the constructor that takes a root, so the default steps are tested against a file on disk.
TEST(ReaperTask, TheRealStepsRotateALargeLog) {
  TempDir dir;
  orv::testing::EnvGuard env;
  env.set("ORV_LOG_MAX_MB", "1");
  // Each line is 99 characters and a newline, 100 bytes. The loop stops at the first size above
  // 1048576, which is 10486 lines or 1048600 bytes, just over the limit of 1 set above.
  const std::string line(99, 'x');
  std::string big;
  while (big.size() <= (1u << 20)) big += line + "\n";
  dir.write(".orv/system.log", big);
  ReaperRuns runs(dir.path());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) runs.run();
  // Nine runs must leave the log at its full size, although it is over the limit from the start;
  // only the tenth looks at it.
  EXPECT_EQ(orv::testing::read_file(dir.path() / ".orv" / "system.log").size(), big.size());
  runs.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(orv::testing::read_file(dir.path() / ".orv" / "system.log").size(), big.size());
  EXPECT_NE(log.find("[system.log] rotated in place: "), std::string::npos) << log;
}

// Goes through the failure, rename and nothing-to-do cases in turn on one folder, so each part
// builds on the state left by the one before.
TEST(WorkspaceRefreshOpening, LinesOfTheNameCheck) {
  TempDir dir;
  orv::testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  open_workspace_refresh(dir.path());  // no workspace folder, DEBUG unset
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // An empty value still counts as set, so the same missing folder that was silent above is now
  // reported.
  env.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  open_workspace_refresh(dir.path());
  // A search from position 0 that returns 0 is a prefix test; the rest of the line is the error's
  // own text and is left open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                "[daemon] memory.md rename check skipped: ", 0),
            0u);

  dir.write(".orv/workspace/memory.md", "page");
  ::testing::internal::CaptureStderr();
  // The first call renames the page and the second finds no old name. DEBUG is still set here, so
  // the single line also shows that the second call did not end in a failure.
  open_workspace_refresh(dir.path());
  open_workspace_refresh(dir.path());  // nothing left to do: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[daemon] renamed workspace memory.md → MEMORY.md (one name; "
            "PLAN-MEMORY-PAGE-SAYS-WHAT-IT-IS P1)\n");
  // The page keeps its content under the new name.
  EXPECT_EQ(orv::testing::read_file(dir.path() / ".orv" / "workspace" / "MEMORY.md"), "page");
}

// Events of 1, 20 and 100 days ago, each with its payload, and a blob first
// seen 20 days ago.
class TurnLogRetention : public orv::testing::CoreDbTest {
 protected:
  // A fatal assertion only leaves the function it stands in, so the wrapper is needed to stop here
  // if the base set-up fails; fill() needs its database.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    fill();
  }
  // Puts the tables back to the same known rows. It is separate from SetUp because each case in
  // the table below prunes them and the next one needs them whole.
  void fill() {
    testing::exec(*db_, "DELETE FROM turn_events; DELETE FROM turn_event_blobs;");
    // The ages lie on either side of both limits: 1 day is within the default 14, 20 is past 14
    // but within 90, and 100 is past both. They are relative to now, so the results do not change
    // with the calendar.
    for (int days : {1, 20, 100})
      testing::exec(*db_, "INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, "
                          "content_hash, payload) VALUES ('t" +
                              std::to_string(days) + "', 'c', 1, datetime('now', '-" +
                              std::to_string(days) + " days'), 'user/message', 'h', 'said')");
    testing::exec(*db_,
                  "INSERT INTO turn_event_blobs (ref, kind, chars, payload, first_seen) VALUES "
                  "('b', 'k', 4, 'blob', datetime('now', '-20 days'))");
  }
  // turn_id:payload of every stored event, oldest last; then the blob's.
  std::string log() {
    std::string out;
    // A cleared payload shows as '-', while a deleted event is missing altogether, so the two
    // effects can be told apart. Before any pass the text is "t1:said t20:said t100:said b:blob".
    for (const auto& row : testing::texts(*db_, "SELECT turn_id || ':' || IFNULL(payload, '-') "
                                                "FROM turn_events ORDER BY id"))
      out += row + " ";
    return out + "b:" + testing::one(*db_, "SELECT IFNULL(payload, '-') FROM turn_event_blobs");
  }
};

// Runs one pass per setting on fresh rows and compares both the line written and what is left in
// the tables.
TEST_F(TurnLogRetention, PayloadsGoAfterTheSetDaysAndEventsAfterNinety) {
  struct Case {
    const char* days;  // ORV_TURN_LOG_DAYS; nullptr: unset
    const char* log;
    const char* line;  // the cleared count includes the 100-day event's, deleted after
  };
  // With 14 days the events of 20 and 100 days lose their payloads, giving 2; the blob is cleared
  // too but is not in that number. With 30 only the 100-day event is cleared, and with 200 none,
  // yet that event is still removed, as the 90 days do not depend on the setting. An empty,
  // non-numeric, space-led or too large value falls back to 14, while "+5" is accepted as 5.
  const Case cases[] = {
      {nullptr, "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 14d)\n"},
      {"", "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 14d)\n"},
      {"abc", "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 14d)\n"},
      {" 7", "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 14d)\n"},
      {"9223372036854775808", "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 14d)\n"},
      {"+5", "t1:said t20:- b:-",
       "[turn-log] retention: 2 payload(s) nulled, 1 row(s) removed (keep 5d)\n"},
      {"0", "t1:- t20:- b:-",
       "[turn-log] retention: 3 payload(s) nulled, 1 row(s) removed (keep 0d)\n"},
      {"30", "t1:said t20:said b:blob",
       "[turn-log] retention: 1 payload(s) nulled, 1 row(s) removed (keep 30d)\n"},
      {"200", "t1:said t20:said b:blob",
       "[turn-log] retention: 0 payload(s) nulled, 1 row(s) removed (keep 200d)\n"},
      {"-3", "t1:- t20:- b:-",
       "[turn-log] retention: 3 payload(s) nulled, 1 row(s) removed (keep -3d)\n"},
  };
  for (const auto& c : cases) {
    // A null pointer cannot name the case in a failure message, so the unset case gets a word of
    // its own.
    SCOPED_TRACE(c.days ? c.days : "unset");
    ASSERT_NO_FATAL_FAILURE(fill());
    orv::testing::EnvGuard env;
    env.set("ORV_TURN_LOG_DAYS", c.days);
    ::testing::internal::CaptureStderr();
    turn_log_retention_pass(*db_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(log(), c.log);
  }
  // A second pass finds nothing to do and says nothing.
  ::testing::internal::CaptureStderr();
  // The last case, -3, cleared the payloads of both remaining events and of the blob. Nothing is
  // left to clear whatever the setting, and payloads that are already null must not be counted
  // again.
  turn_log_retention_pass(*db_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The task the daemon starts: 300 s after start the first pass, then one
// every 6 hours; without orv-core.db it ends at once.
TEST_F(TurnLogRetention, TheDaemonsTaskPrunesAfterItsBootDelay) {
  orv::testing::EnvGuard env;
  env.set("ORV_TURN_LOG_DAYS", nullptr);
  using namespace std::chrono;
  // Time stands still except when the task waits, so hours of schedule pass without any real
  // delay.
  steady_clock::time_point now{};
  std::vector<long long> waits;  // seconds from the previous instant
  std::vector<std::string> logs;  // the log as each wait began
  // Each wait notes its length and the state of the log before moving the time on. The fourth
  // returns false, which ends the task and makes the call below return.
  TaskClock clock{[&] { return now; },
                  [&](steady_clock::time_point until) {
                    waits.push_back(duration_cast<seconds>(until - now).count());
                    logs.push_back(log());
                    now = std::max(now, until);
                    return waits.size() < 4;
                  }};
  ::testing::internal::CaptureStderr();
  turn_log_retention_task(db_, clock);
  ::testing::internal::GetCapturedStderr();
  // 300 is the boot delay, 0 the first tick, which is due at once, and 21600 the six hours between
  // passes. The fourth wait ends the task, so two passes run in all.
  EXPECT_EQ(waits, (std::vector<long long>{300, 0, 21600, 21600}));
  // Index 1 was taken as the second wait began, after the boot delay but before the first pass.
  EXPECT_EQ(logs[1], "t1:said t20:said t100:said b:blob");  // nothing before the delay
  // Index 2 was taken as the third wait began, so it shows the effect of the first pass with the
  // default of 14 days.
  EXPECT_EQ(logs[2], "t1:said t20:- b:-");

  std::size_t asked = 0;
  // This clock never ends a task, so the call below can only return because of the missing
  // database; the count of zero shows that it did not wait even once.
  TaskClock never{[&] { return now; },
                  [&](steady_clock::time_point) { return ++asked, true; }};
  turn_log_retention_task(nullptr, never);
  EXPECT_EQ(asked, 0u);
}

// The use-ledger pass the daemon runs: its lines, its hold of the heavy
// passes' flag, and a project whose memory.db cannot be opened.
class UseLedgerPass : public ::testing::Test {
 protected:
  // Stores one inject event for a turn. The ids are the text of a JSON array, so ["a","b"] becomes
  // {"chunk_ids":["a","b"]} in meta. No reply is stored for the turn, which shows up in the counts
  // later.
  void inject(db::Database& core, const std::string& turn, const std::string& ids, int seq) {
    records::TurnEventRow e;
    e.turn_id = turn;
    e.conversation_id = "c";
    e.seq = seq;
    e.at = "2026-03-01 12:00:00";
    e.kind = "inject";
    e.lane = "hook_memory";
    e.content_hash = "h";
    e.meta = R"({"chunk_ids":)" + ids + "}";
    ASSERT_TRUE(core.write_turn_events(std::span(&e, 1), {}));
  }
  // Returns what one pass wrote to standard error, and checks after each pass that the flag is
  // free again, whichever way the pass ended.
  std::string run() {
    ::testing::internal::CaptureStderr();
    use_ledger_pass(dir_.path());
    EXPECT_FALSE(memory::janitorial::JANITORIAL_BUSY.load()) << "released at its end";
    return ::testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
};

TEST_F(UseLedgerPass, ReportsEachOutcomeAndTheDisputedLoops) {
  auto core = db::Database::new_(db::core_db_path(dir_.path()).string());
  ASSERT_TRUE(core) << core.error().chain();
  // This event is stored before the first run, which takes its id, 1, as the watermark and reports
  // no counts for it.
  ASSERT_NO_FATAL_FAILURE(inject(**core, "old", R"(["a"])", 1));
  EXPECT_EQ(run(), "[use-ledger] first run — watching from turn_events id 1 onward (no backfill)\n");
  EXPECT_EQ(run(), "") << "nothing new, nothing disputed";

  auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  // Only chunk a gets a row, with an invalid_at a month after the time of the injects; chunk b
  // stays an id without a chunk.
  testing::exec(**memory, "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at) "
                          "VALUES ('a', 'memory/x.md', 'a fact', 'h', 'm', '2026-04-01 00:00:00')");
  ASSERT_NO_FATAL_FAILURE(inject(**core, "t1", R"(["a","b"])", 2));
  ASSERT_NO_FATAL_FAILURE(inject(**core, "t2", R"(["a"])", 3));
  // The event behind the watermark is not read again, so 2 injects are. They name a and b, then a,
  // which makes 3 rows; the 2 corrected are the two uses of a, and neither turn has a reply.
  EXPECT_EQ(run(),
            "[use-ledger] 2 inject(s) read, 3 row(s) written, 0 cited, 2 corrected, 2 turn(s) had "
            "no reply to read\n"
            "[use-ledger] disputed loops: 1 opened, 0 settled\n");
  // Two turns used the same disputed fact, yet one loop is opened for it, in the core database.
  EXPECT_EQ(testing::one(**core, "SELECT count(*) FROM open_loops WHERE kind = 'disputed_fact'"), "1");
}

TEST_F(UseLedgerPass, NothingRunsWhileAnotherHeavyPassHoldsTheFlag) {
  auto& busy = memory::janitorial::JANITORIAL_BUSY;
  // The test plays the other pass. It does not use run(), which expects the flag to be free at the
  // end.
  busy.store(true);
  ::testing::internal::CaptureStderr();
  use_ledger_pass(dir_.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(busy.load()) << "the holder's claim stays";
  // The flag is shared by the whole process, so it is given back for the tests that follow.
  busy.store(false);
  // Neither database file was created, so the pass returned before it opened anything.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "memory.db"));
  EXPECT_FALSE(std::filesystem::exists(db::core_db_path(dir_.path())));
}

TEST_F(UseLedgerPass, AnUnopenableMemoryFileReportsTheLedgerAndSkipsTheSync) {
  // A folder in the place of the file makes opening it fail without relying on file permissions.
  std::filesystem::create_directories(dir_.path() / "memory.db");
  const std::string err = run();
  EXPECT_EQ(err.rfind("[use-ledger] pass failed: open memory.db: ", 0), 0u) << err;
  // One newline means one line: the ledger's failure is told, and the sync that needs the same
  // file adds nothing.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace orv::daemon
