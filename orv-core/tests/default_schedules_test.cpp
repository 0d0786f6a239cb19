// End-to-end seeding of the default memory schedules: every command that
// opens the core database puts the missing ones in, as the environment
// switches say, and never more than once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "user_time/zone.h"

namespace orv::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the real binary's migrate command in a temporary project and checks which rows it leaves in
// scheduled_tasks. The tests choose the environment, call migrate, which also expects exit code 0,
// and then read orv-core.db through tasks or a query of their own. The database must be opened
// after the first migrate, since that run creates it. Seeding goes by task name, so what an
// earlier run left in a project decides what a later one adds.
RunResult migrate(const TempDir& dir, const Env& env = {}) {
  RunOptions o = in_project(dir.path());
  // A fixed zone keeps the expected clock time independent of the machine's own.
  o.env.push_back({"ORV_TZ", "Europe/Berlin"});
  o.env.insert(o.env.end(), env.begin(), env.end());
  RunResult r = run_orv({"migrate"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  return r;
}

// Gives one string per row, in the order of insertion. The ifnull is needed because joining NULL
// with || makes the whole string NULL, and interval tasks have no timezone.
std::vector<std::string> tasks(const TempDir& dir) {
  auto db = open_core(dir.path() / "orv-core.db");
  return texts(*db,
               "SELECT name || '|' || schedule || '|' || schedule_type || '|' || payload || '|' || "
               "payload_type || "
               "'|' || enabled || '|' || one_shot || '|' || ifnull(timezone, 'NULL') FROM "
               "scheduled_tasks ORDER BY id");
}

TEST(DefaultSchedules, AFreshProjectGetsTheContradictionScanAtFiveOnThePersonsClock) {
  TempDir dir;
  // Taken before the command runs, so the stored next run must lie after it.
  const auto before = std::chrono::system_clock::now();
  RunResult r = migrate(dir);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tasks(dir),
            std::vector<std::string>{
                "memory-contradictions|0 5 * * *|cron|mem contradictions scan|query|1|0|@user"});

  auto db = open_core(dir.path() / "orv-core.db");
  const std::string next = one(*db, "SELECT next_run_at FROM scheduled_tasks");
  // The form is YYYY-MM-DDTHH:MM:SS.mmmZ: 10 for the date, 1 for the T, 8 for the time, 4 for the
  // milliseconds and 1 for the Z make 24.
  ASSERT_EQ(next.size(), 24u) << next;
  ASSERT_TRUE(next.ends_with(":00.000Z")) << next;
  const auto instant = user_time::read_rfc3339(next);
  ASSERT_TRUE(instant) << next;
  EXPECT_GT(*instant, before);
  EXPECT_LE(*instant, before + std::chrono::hours(24));
  // Five o'clock in Berlin is 04:00 UTC in winter and 03:00 UTC in summer, so the check converts
  // to local time instead of comparing the UTC text.
  const auto local = user_time::UserZone::named("Europe/Berlin")->to_local(*instant);
  EXPECT_EQ(user_time::format_local(local, "%H:%M:%S"), "05:00:00") << next;
}

TEST(DefaultSchedules, TheSwitchesChooseWhatIsSeeded) {
  struct Case {
    Env env;
    std::vector<std::string> expected;
  };
  // A cron task carries @user as its timezone; an interval task such as the next one carries NULL.
  const std::string scan =
      "memory-contradictions|0 5 * * *|cron|mem contradictions scan|query|1|0|@user";
  const std::string compact = "memory-compact|1d|every|mem compact|query|1|0|NULL";
  // For the compact switch, "off" and the empty string still seed the task; of the values here
  // only "False" holds it back. The scan has no such switch: its schedule variable takes "Off"
  // instead. "every 12h" is stored split, as schedule 12h and type every. Compact is listed first
  // because it gets the lower id.
  const Case cases[] = {
      {{{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "YES"}}, {compact, scan}},
      {{{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "off"}}, {compact, scan}},
      {{{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", ""}}, {compact, scan}},
      {{{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "False"}}, {scan}},
      {{{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "1"}, {"ORV_MEMORY_COMPACT_SCHEDULE", "every 12h"}},
       {"memory-compact|12h|every|mem compact|query|1|0|NULL", scan}},
      {{{"ORV_CONTRADICTION_SCAN_SCHEDULE", "Off"}}, {}},
      {{{"ORV_CONTRADICTION_SCAN_SCHEDULE", "every 6h"}},
       {"memory-contradictions|6h|every|mem contradictions scan|query|1|0|NULL"}},
  };
  for (const auto& c : cases) {
    // Reads the first variable of the case, so a case must set at least one.
    SCOPED_TRACE(c.env.front().first + "=" + c.env.front().second.value_or("(unset)"));
    // Each case needs a fresh project, since tasks seeded by one case would still be there for the
    // next.
    TempDir dir;
    migrate(dir, c.env);
    EXPECT_EQ(tasks(dir), c.expected);
  }
}

TEST(DefaultSchedules, ASecondCommandChangesNothingAndADeletedTaskComesBack) {
  TempDir dir;
  const Env env = {{"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "yes"}};
  migrate(dir, env);
  auto db = open_core(dir.path() / "orv-core.db");
  // Joining id, name and next run shows an added row, a replaced one and a moved schedule alike.
  const std::string all =
      "SELECT group_concat(id || name || next_run_at, ',') FROM scheduled_tasks";
  const std::string first = one(*db, all);
  migrate(dir, env);
  EXPECT_EQ(one(*db, all), first);

  // A paused task keeps its name; a deleted one is seeded again.
  exec(*db,
       "UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'memory-compact';"
       "DELETE FROM scheduled_tasks WHERE name = 'memory-contradictions'");
  migrate(dir, env);
  // The paused row is found by its name and stays at 0. The scan is inserted anew with a higher id
  // than compact, so it still comes second.
  EXPECT_EQ(texts(*db, "SELECT name || '|' || enabled FROM scheduled_tasks ORDER BY id"),
            (std::vector<std::string>{"memory-compact|0", "memory-contradictions|1"}));
}

// Eight first commands at once may all find the names free; the guarded
// insert still leaves one task of each name.
TEST(DefaultSchedules, EightFirstCommandsAtOnceSeedEachTaskOnce) {
  TempDir dir;
  RunOptions o = in_project(dir.path());
  o.env.push_back({"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "yes"});
  std::vector<process::Child> children;
  // All eight are started before the first wait, so that their runs can overlap.
  for (int i = 0; i < 8; ++i) {
    auto child = process::spawn(orv_spawn_options({"migrate"}, o));
    ASSERT_TRUE(child) << child.error().chain();
    children.push_back(std::move(*child));
  }
  for (auto& child : children) {
    auto out = child.wait_with_output();
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_TRUE(out->status.success()) << out->err;
  }
  auto db = open_core(dir.path() / "orv-core.db");
  // Counting by name exposes a double insert, which would read memory-compact=2.
  EXPECT_EQ(
      texts(*db, "SELECT name || '=' || COUNT(*) FROM scheduled_tasks GROUP BY name ORDER BY name"),
      (std::vector<std::string>{"memory-compact=1", "memory-contradictions=1"}));
}

TEST(DefaultSchedules, TheSeedingSpeaksOnlyWithDebug) {
  TempDir dir;
  // "every 0m" cannot be parsed, so the compact task fails to seed. The exit code checked in
  // migrate shows that this does not fail the command, and the scan is seeded all the same.
  RunResult seeded = migrate(dir, {{"DEBUG", "1"},
                                   {"ORV_MEMORY_COMPACT_SCHEDULE", "every 0m"},
                                   {"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "on"}});
  EXPECT_NE(seeded.err.find("[startup] seeded contradiction scan schedule: 0 5 * * *\n"),
            std::string::npos)
      << seeded.err;
  EXPECT_NE(seeded.err.find(
                "[startup] failed to seed memory-compact schedule: unparseable 'every' schedule "
                "\"0m\""),
            std::string::npos)
      << seeded.err;

  TempDir quiet;
  RunResult silent = migrate(quiet, {{"ORV_MEMORY_COMPACT_SCHEDULE", "every 0m"},
                                     {"ORV_ENABLE_MEMORY_COMPACT_SCHEDULE", "on"}});
  EXPECT_EQ(silent.err, "");
  // The one task is the scan: the compact failure is the same as above, only unreported.
  EXPECT_EQ(tasks(quiet).size(), 1u);
}

}  // namespace
}  // namespace orv::testing
