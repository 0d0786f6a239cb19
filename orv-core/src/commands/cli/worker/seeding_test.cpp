// The worker's seeded jobs over a real core file: which rows a fresh
// database gets for each switch, the created, synced and failed lines, the
// daily check-in's create-or-move table and its member minutes, and a failed
// move that must keep the old row.
#include "cli/worker/seeding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/worker/checkin.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::worker {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Rows = std::vector<std::string>;

// Runs the seeding against a real database and checks both the rows it leaves and the lines it
// prints. The fixture unsets the variables listed here, so a test begins from the defaults and
// sets just what it is about; seed() then runs one start and returns its standard error, and
// rows() reads the table back. Database tests with a table of cases share one database and empty
// it before each case. Some check-in tests call seed_daily_checkin directly, to hand in the cloud
// flag and the member without going through the environment.
constexpr const char* kVars[] = {
    "ORV_HEARTBEAT_ENABLED",
    "ORV_HEARTBEAT_INTERVAL",
    "ORV_JANITOR_ENABLED",
    "ORV_JANITOR_SCHEDULE",
    "ORV_DIGEST_ENABLED",
    "ORV_CHECKIN_ENABLED",
    "ORV_SKILL_PROPOSER_ENABLED",
    "ORV_SKILL_PROPOSER_SCHEDULE",
    "ORV_SKILL_OPTIMIZER_ENABLED",
    "ORV_SKILL_OPTIMIZER_SCHEDULE",
    "ORV_SKILL_AUTO_PROMOTE",
    "ORV_SKILL_AUTO_PROMOTE_SCHEDULE",
    "ORV_SKILL_CURRICULUM_ENABLED",
    "ORV_SKILL_CURRICULUM_SCHEDULE",
    "ORV_STACK",
    "ORV_USER_ID",
    "DEBUG",
};

// One text per row, in id order, so comparing the list checks the order of creation as well. In
// SQL a NULL in any joined column would make the whole text NULL.
constexpr const char* kRowsSql =
    "SELECT name || '|' || schedule || '|' || schedule_type || '|' || payload || '|' || "
    "payload_type || '|' || enabled FROM scheduled_tasks ORDER BY id";

const std::string kDigest = "memory-digest|0 7 * * 1|cron|mem digest --week|query|1";
const std::string kCheckin = R"(daily-checkin|0 12 * * *|cron|{"checkin":true}|notify|1)";

class WorkerSeeding : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the wrapper stops here
    // before dir_ is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // A null value unsets the variable, so the shell that runs the tests cannot switch a job on or
    // change a schedule.
    for (const char* var : kVars) env_.set(var, nullptr);
    // A data folder without a .env: no member unless a test writes one.
    env_.set("ORV_DATA_DIR", dir_.path().c_str());
  }
  // One worker start under the variables as they are at the call. The captured text is everything
  // printed, so an empty result means that no job was created, synced, moved or refused.
  std::string seed() {
    ::testing::internal::CaptureStderr();
    seed_default_schedules(*db_);
    return ::testing::internal::GetCapturedStderr();
  }
  Rows rows() { return texts(*db_, kRowsSql); }
  // Writes the row by SQL instead of add_task, so a test can plant texts such as a padded schedule
  // or a disabled row. The schedule is spliced into the statement and must hold no single quote.
  void add_checkin(const std::string& schedule, bool enabled = true) {
    exec(*db_,
         "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
         "enabled) VALUES ('daily-checkin', '" +
             schedule + "', 'cron', 'notify', '{\"checkin\":true}', " + (enabled ? "1" : "0") +
             ")");
  }
  // Undoes its settings when it goes out of scope, so a test's variables do not reach the next.
  orv::testing::EnvGuard env_;
};

TEST_F(WorkerSeeding, AFreshDatabaseGetsTheDigestAndTheCheckinAndASecondStartNothing) {
  EXPECT_EQ(seed(),
            "[qo worker] created memory-digest task (id=1, Monday 07:00 on the person's clock)\n"
            "[qo worker] daily-checkin task created (id=2, every day `0 12 * * *` on the person's "
            "clock)\n");
  EXPECT_EQ(rows(), (Rows{kDigest, kCheckin}));
  EXPECT_EQ(seed(), "");
  EXPECT_EQ(rows(), (Rows{kDigest, kCheckin}));
}

TEST_F(WorkerSeeding, SwitchesAndScheduleVariablesDecideTheRowsOfAFreshDatabase) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    // The whole table, so a job that should have stayed off shows up as an extra row.
    Rows rows;
  };
  // Heartbeat and janitor rows stand before the digest and skill rows after the check-in, as the
  // jobs are handled. The switches read differently: " 0 " is trimmed and turns the digest off,
  // while " 1" is not trimmed and leaves the janitor off.
  const Case cases[] = {
      {{{"ORV_DIGEST_ENABLED", " 0 "}}, {kCheckin}},
      {{{"ORV_DIGEST_ENABLED", "false"}}, {kDigest, kCheckin}},
      {{{"ORV_CHECKIN_ENABLED", "'0' # off"}}, {kDigest}},
      {{{"ORV_CHECKIN_ENABLED", "no"}}, {kDigest, kCheckin}},
      {{{"ORV_JANITOR_ENABLED", "TRUE"}},
       {"memory-janitor|0 2 * * *|cron|mem janitor|query|1", kDigest, kCheckin}},
      {{{"ORV_JANITOR_ENABLED", "yes"}}, {kDigest, kCheckin}},
      {{{"ORV_JANITOR_ENABLED", " 1"}}, {kDigest, kCheckin}},
      {{{"ORV_JANITOR_ENABLED", "1"}, {"ORV_JANITOR_SCHEDULE", ""}},
       {"memory-janitor|0 2 * * *|cron|mem janitor|query|1", kDigest, kCheckin}},
      {{{"ORV_JANITOR_ENABLED", "1"}, {"ORV_JANITOR_SCHEDULE", "# nothing"}},
       {"memory-janitor|0 2 * * *|cron|mem janitor|query|1", kDigest, kCheckin}},
      {{{"ORV_HEARTBEAT_ENABLED", "1"}},
       {"orv-heartbeat|15m|every|heartbeat|gateway_chat|1", kDigest, kCheckin}},
      {{{"ORV_HEARTBEAT_ENABLED", "True"}, {"ORV_HEARTBEAT_INTERVAL", "\"30m\" # half"}},
       {"orv-heartbeat|30m|every|heartbeat|gateway_chat|1", kDigest, kCheckin}},
      {{{"ORV_SKILL_PROPOSER_ENABLED", "true"}, {"ORV_SKILL_PROPOSER_SCHEDULE", "'0 6 * * *'"}},
       {kDigest, kCheckin, "skill-proposer|0 6 * * *|cron|skill propose|query|1"}},
      {{{"ORV_SKILL_OPTIMIZER_ENABLED", "1"}},
       {kDigest, kCheckin, "skill-optimizer|0 4 * * 7|cron|skill optimize-routing|query|1"}},
      {{{"ORV_SKILL_AUTO_PROMOTE", "1"}},
       {kDigest, kCheckin, "skill-auto-promoter|30 3 * * *|cron|skill auto-promote|query|1"}},
      // Raw schedule variables: the empty text is handed on, and refused.
      {{{"ORV_SKILL_AUTO_PROMOTE", "1"}, {"ORV_SKILL_AUTO_PROMOTE_SCHEDULE", ""}},
       {kDigest, kCheckin}},
      {{{"ORV_SKILL_CURRICULUM_ENABLED", "1"}},
       {kDigest, kCheckin, "skill-curriculum|0 5 * * 7|cron|skill curriculum|query|1"}},
      {{{"ORV_SKILL_CURRICULUM_ENABLED", "1"}, {"ORV_SKILL_CURRICULUM_SCHEDULE", ""}},
       {kDigest, kCheckin}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& [var, value] : c.env) label += std::string(var) + "=[" + value + "] ";
    // Without this the rows of the case before would be found enabled and hide what this case
    // creates.
    exec(*db_, "DELETE FROM scheduled_tasks");
    // Lives for one case: its end unsets the switches again, so a janitor turned on here is off in
    // the next.
    orv::testing::EnvGuard env;
    for (const auto& [var, value] : c.env) env.set(var, value);
    (void)seed();
    EXPECT_EQ(rows(), c.rows) << label;
  }
}

TEST_F(WorkerSeeding, CreatedAndRefusedLines) {
  env_.set("ORV_HEARTBEAT_ENABLED", "1");
  env_.set("ORV_JANITOR_ENABLED", "1");
  env_.set("ORV_SKILL_AUTO_PROMOTE", "1");
  env_.set("ORV_SKILL_AUTO_PROMOTE_SCHEDULE", "");
  const std::string lines = seed();
  // The heartbeat's line carries no schedule while the janitor's does. The text stops before the
  // reason for the refusal, which comes from add_task and is not pinned here.
  const std::string head =
      "[qo worker] created orv-heartbeat task (id=1)\n"
      "[qo worker] created memory-janitor task (id=2, schedule=0 2 * * *)\n"
      "[qo worker] created memory-digest task (id=3, Monday 07:00 on the person's clock)\n"
      "[qo worker] daily-checkin task created (id=4, every day `0 12 * * *` on the person's "
      "clock)\n"
      "[qo worker] failed to create skill-auto-promoter: ";
  EXPECT_TRUE(lines.starts_with(head)) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << lines;
}

// The first start also creates the digest and the check-in, which is why the later ones print
// nothing but the janitor's line.
TEST_F(WorkerSeeding, AnEnabledJobIsSyncedToTheCleanedScheduleWithEveryRowOfItsName) {
  env_.set("ORV_JANITOR_ENABLED", "1");
  (void)seed();
  // Disabled, so it is not the row the schedule is compared with, yet the UPDATE by name reaches
  // it: both end at 0 4.
  exec(*db_,
       "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
       "enabled) VALUES ('memory-janitor', '0 1 * * *', 'cron', 'query', 'mem janitor', 0)");
  env_.set("ORV_JANITOR_SCHEDULE", "0 4 * * * # c");
  EXPECT_EQ(seed(), "[qo worker] synced memory-janitor schedule: 0 2 * * * \u2192 0 4 * * *\n");
  EXPECT_EQ(texts(*db_,
                  "SELECT schedule || '|' || enabled FROM scheduled_tasks WHERE name = "
                  "'memory-janitor' ORDER BY id"),
            (Rows{"0 4 * * *|1", "0 4 * * *|0"}));
  EXPECT_EQ(seed(), "");

  // An UPDATE that fails says so instead of claiming the sync.
  exec(*db_,
       "CREATE TRIGGER frozen BEFORE UPDATE ON scheduled_tasks BEGIN SELECT "
       "RAISE(ABORT, 'frozen rows'); END");
  env_.set("ORV_JANITOR_SCHEDULE", "0 5 * * *");
  EXPECT_EQ(seed(), "[qo worker] failed to sync memory-janitor schedule: frozen rows\n");
  // RAISE(ABORT) undoes the statement, so the row keeps the schedule from before.
  EXPECT_EQ(one(*db_,
                "SELECT schedule FROM scheduled_tasks WHERE name = 'memory-janitor' AND "
                "enabled = 1"),
            "0 4 * * *");
}

TEST_F(WorkerSeeding, TheHeartbeatIntervalIsComparedAndSyncedInItsStoredForm) {
  // The task is stored as the interval "15m" of kind "every": a second
  // start finds nothing to sync, and a new interval is written the same way.
  env_.set("ORV_HEARTBEAT_ENABLED", "1");
  (void)seed();
  EXPECT_EQ(seed(), "");
  env_.set("ORV_HEARTBEAT_INTERVAL", "30m");
  EXPECT_EQ(seed(), "[qo worker] synced orv-heartbeat schedule: 15m \u2192 30m\n");
  EXPECT_EQ(one(*db_, "SELECT schedule || '|' || schedule_type FROM scheduled_tasks WHERE name = "
                      "'orv-heartbeat'"),
            "30m|every");
  EXPECT_EQ(seed(), "");
}

TEST_F(WorkerSeeding, ADisabledJobCountsAsAbsentSoASecondEnabledRowIsAdded) {
  exec(*db_,
       "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
       "enabled) VALUES ('memory-janitor', '0 1 * * *', 'cron', 'query', 'mem janitor', 0)");
  env_.set("ORV_JANITOR_ENABLED", "1");
  (void)seed();
  EXPECT_EQ(texts(*db_,
                  "SELECT schedule || '|' || enabled FROM scheduled_tasks WHERE name = "
                  "'memory-janitor' ORDER BY id"),
            (Rows{"0 1 * * *|0", "0 2 * * *|1"}));
}

TEST_F(WorkerSeeding, TheCheckinIsCreatedMovedOrLeftAlone) {
  struct Case {
    std::vector<std::pair<std::string, bool>> existing;  // schedule, enabled; oldest first
    bool cloud;
    std::optional<std::string> member;
    std::optional<CheckinOutcome> outcome;  // id not compared
    Rows after;                             // schedule|enabled, in id order
  };
  // A weekday form is moved in or out of the cloud, but plain noon just for a cloud member: with
  // abc it goes to 45 11 in the cloud and stays as it is outside. Another time such as 30 8 is
  // left alone, and so is a disabled oldest row.
  const Case cases[] = {
      {{}, false, std::nullopt, CheckinOutcome{"0 12 * * *", "created", 0}, {"0 12 * * *|1"}},
      {{}, true, "abc", CheckinOutcome{"45 11 * * *", "created", 0}, {"45 11 * * *|1"}},
      {{{"0 12 * * 1-5", true}},
       false,
       std::nullopt,
       CheckinOutcome{"0 12 * * *", "moved from weekdays to every day", 0},
       {"0 12 * * *|1"}},
      {{{" 0 12 * * 1-5\t", true}},
       false,
       std::nullopt,
       CheckinOutcome{"0 12 * * *", "moved from weekdays to every day", 0},
       {"0 12 * * *|1"}},
      {{{"45 10 * * 1-5", true}},
       false,
       std::nullopt,
       CheckinOutcome{"0 12 * * *", "moved from 10:45 on weekdays to noon every day", 0},
       {"0 12 * * *|1"}},
      {{{"45 11 * * 1-5", true}},
       true,
       "abc",
       CheckinOutcome{"45 11 * * *", "moved from weekdays to every day", 0},
       {"45 11 * * *|1"}},
      // The member's weekday form is moved outside the cloud too.
      {{{"12 12 * * 1-5", true}},
       false,
       "user-1",
       CheckinOutcome{"0 12 * * *", "moved from weekdays to every day", 0},
       {"0 12 * * *|1"}},
      {{{"0 12 * * *", true}},
       true,
       "abc",
       CheckinOutcome{"45 11 * * *", "moved off plain noon to this member's minute", 0},
       {"45 11 * * *|1"}},
      {{{"0 12 * * *", true}}, false, "abc", std::nullopt, {"0 12 * * *|1"}},
      {{{"30 8 * * *", true}}, false, std::nullopt, std::nullopt, {"30 8 * * *|1"}},
      {{{"30 8 * * *", true}}, true, "abc", std::nullopt, {"30 8 * * *|1"}},
      {{{"0 12 * * 1-5", false}}, false, std::nullopt, std::nullopt, {"0 12 * * 1-5|0"}},
      // The oldest row decides; a move takes every row of the name.
      {{{"0 12 * * 1-5", false}, {"0 12 * * 1-5", true}},
       false,
       std::nullopt,
       std::nullopt,
       {"0 12 * * 1-5|0", "0 12 * * 1-5|1"}},
      {{{"0 12 * * 1-5", true}, {"30 8 * * *", false}},
       false,
       std::nullopt,
       CheckinOutcome{"0 12 * * *", "moved from weekdays to every day", 0},
       {"0 12 * * *|1"}},
  };
  for (const auto& c : cases) {
    const std::string label = (c.existing.empty() ? "(none)" : c.existing.front().first) +
                              (c.cloud ? " cloud " : " local ") + c.member.value_or("-");
    exec(*db_, "DELETE FROM scheduled_tasks");
    for (const auto& [schedule, enabled] : c.existing) add_checkin(schedule, enabled);
    auto got = seed_daily_checkin(*db_, c.cloud, c.member);
    ASSERT_TRUE(got) << label << ": " << got.error().chain();
    ASSERT_EQ(got->has_value(), c.outcome.has_value()) << label;
    if (c.outcome) {
      EXPECT_EQ((*got)->schedule, c.outcome->schedule) << label;
      EXPECT_EQ((*got)->action, c.outcome->action) << label;
      // A move replaces the row, so the id is checked against the enabled row now in the table
      // instead of a fixed number.
      EXPECT_EQ(std::to_string((*got)->id),
                one(*db_,
                    "SELECT id FROM scheduled_tasks WHERE name = 'daily-checkin' AND "
                    "enabled = 1"))
          << label;
    }
    // No filter on the name or on enabled: an old row left behind by a move would show.
    EXPECT_EQ(texts(*db_, "SELECT schedule || '|' || enabled FROM scheduled_tasks ORDER BY id"),
              c.after)
        << label;
  }
}

TEST_F(WorkerSeeding, TheCloudMemberComesFromTheDataFoldersEnvFile) {
  env_.set("ORV_STACK", "cloud");
  // The quotes are not part of the id: user-1 gives minute 72 counted from 11:00, which is 12:12.
  dir_.write(".env", "ORV_USER_ID=\"user-1\"\n");
  EXPECT_EQ(seed(),
            "[qo worker] created memory-digest task (id=1, Monday 07:00 on the person's clock)\n"
            "[qo worker] daily-checkin task created (id=2, every day `12 12 * * *` on the person's "
            "clock)\n");

  exec(*db_, "DELETE FROM scheduled_tasks WHERE name = 'daily-checkin'");
  add_checkin("0 12 * * *");
  // The process variable wins over the .env file, which still names user-1: abc gives 11:45.
  env_.set("ORV_USER_ID", "abc");
  const std::string lines = seed();
  // The digest row from the first start is still there, so one line is expected. The id is read
  // back because a move writes a new row.
  EXPECT_EQ(lines,
            "[qo worker] daily-checkin task moved off plain noon to this member's minute (id=" +
                one(*db_, "SELECT id FROM scheduled_tasks WHERE name = 'daily-checkin'") +
                ", every day `45 11 * * *` on the person's clock)\n");
}

TEST_F(WorkerSeeding, AFailedMoveKeepsTheOldRowAndSaysWhichStepFailed) {
  struct Case {
    const char* trigger;
    // The causes are in the returned error but not in the log line, which prints the message
    // alone.
    const char* error;  // with its causes
    const char* line;
  };
  // A move inserts the new row and removes the old one; each trigger breaks one of the two. The
  // DELETE trigger must come last, as it would also refuse the DELETE that empties the table for a
  // following case.
  const Case cases[] = {
      {"CREATE TRIGGER refuse BEFORE INSERT ON scheduled_tasks WHEN NEW.name = 'daily-checkin' "
       "BEGIN SELECT RAISE(ABORT, 'no new rows'); END",
       "failed to create the task (moved from weekdays to every day): no new rows",
       "[qo worker] daily-checkin: failed to create the task (moved from weekdays to every day)\n"},
      {"CREATE TRIGGER refuse BEFORE DELETE ON scheduled_tasks BEGIN SELECT RAISE(ABORT, 'kept'); "
       "END",
       "could not remove the old schedule (moved from weekdays to every day): kept",
       "[qo worker] daily-checkin: could not remove the old schedule (moved from weekdays to "
       "every day)\n"},
  };
  for (const auto& c : cases) {
    exec(*db_, "DELETE FROM scheduled_tasks");
    // Has to go before add_checkin, whose INSERT the first trigger would refuse.
    exec(*db_, "DROP TRIGGER IF EXISTS refuse");
    add_checkin("0 12 * * 1-5");
    const std::string before = one(*db_, "SELECT id || '|' || schedule FROM scheduled_tasks");
    exec(*db_, c.trigger);
    auto got = seed_daily_checkin(*db_, false, std::nullopt);
    ASSERT_FALSE(got) << c.trigger;
    EXPECT_EQ(got.error().chain(), c.error);
    // The id is compared too: neither a lost row nor a new one beside it passes, so a failed
    // removal must also undo the insert.
    EXPECT_EQ(texts(*db_, "SELECT id || '|' || schedule FROM scheduled_tasks"), Rows{before});
    // Silences the digest, leaving the check-in's line as the whole output; the start below
    // repeats the failing move, since the old row is still there.
    env_.set("ORV_DIGEST_ENABLED", "0");
    EXPECT_EQ(seed(), c.line);
  }

  // With the table gone the first query fails, before any move is decided.
  exec(*db_, "ALTER TABLE scheduled_tasks RENAME TO scheduled_tasks_gone");
  auto lookup = seed_daily_checkin(*db_, false, std::nullopt);
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().message(), "lookup failed");
  EXPECT_FALSE(lookup.error().causes().empty());
}

// The minute is 45 plus h, counted from 11:00, with h from 0 to 30: 14 gives 59 and so 11:59, 15
// gives 60 and so 12:00, 30 gives 75 and so 12:15. Blank, empty and absent members get noon.
TEST(CheckinSchedule, TheMembersMinuteRunsFrom1145To1215) {
  struct Case {
    std::optional<std::string> member;
    const char* every_day;
    const char* weekdays;
  };
  const Case cases[] = {
      {"abc", "45 11 * * *", "45 11 * * 1-5"},     // h = 0
      {" abc\n", "45 11 * * *", "45 11 * * 1-5"},  // trimmed first
      {"m17", "59 11 * * *", "59 11 * * 1-5"},     // h = 14
      {"m0", "0 12 * * *", "0 12 * * 1-5"},        // h = 15
      {"user-1", "12 12 * * *", "12 12 * * 1-5"},  // h = 27
      {"m8", "15 12 * * *", "15 12 * * 1-5"},      // h = 30
      {"", "0 12 * * *", "0 12 * * 1-5"},           {"  ", "0 12 * * *", "0 12 * * 1-5"},
      {std::nullopt, "0 12 * * *", "0 12 * * 1-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member_checkin_schedule(c.member), c.every_day) << c.member.value_or("(none)");
    EXPECT_EQ(member_weekday_checkin_schedule(c.member), c.weekdays) << c.member.value_or("(none)");
  }
}

}  // namespace
}  // namespace orv::worker
