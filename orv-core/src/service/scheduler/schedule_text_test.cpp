// Schedule texts: the kind and stored schedule, the zone text, the next
// run of every kind from a fixed base (clock times across daylight-saving
// gaps and repeats included), and the row on a real core file.
#include "scheduler/schedule_text.h"
#include "scheduler/add_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"

namespace orv::scheduler {
namespace {

using namespace std::chrono_literals;
using user_time::UtcDateTime;

UtcDateTime at(std::string_view text) {
  auto t = user_time::read_rfc3339(text);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a bad literal is reported
  // here and the test goes on from the epoch.
  EXPECT_TRUE(t) << text;
  return t.value_or(UtcDateTime{});
}

TEST(ScheduleText, TheKindWordIsReadInLowerCaseAndCronKeepsTheTextAsGiven) {
  struct Case {
    std::string_view text;
    KindedSchedule expected;
  };
  // "everyday" and a lone "every" have no blank after the word, so they fall to cron. The cron
  // case also shows that outer blanks survive, while the other kinds come back trimmed and in
  // lower case.
  const Case cases[] = {
      {"Every 5M", {"every", "5m"}},
      {"  every   2 Hours ", {"every", "2 hours"}},
      {"IN 4h", {"in", "4h"}},
      {"at 09:00", {"at", "09:00"}},
      {" 0 9 * * * ", {"cron", " 0 9 * * * "}},
      {"everyday", {"cron", "everyday"}},
      {"every", {"cron", "every"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_schedule_text(c.text), c.expected) << c.text;
}

TEST(ScheduleText, CleaningDropsQuotesAndComments) {
  // The pairs cover both comment forms, an unclosed quote, a quote closed by the other character,
  // and "#" without a blank before it. "#a #b" pins the order of the checks: the cut at " #" wins
  // over the rule for a leading "#".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"'0 9 * * *'", "0 9 * * *"},    {"0 9 * * * # morning", "0 9 * * *"},
      {"0 9 * * *\t# x", "0 9 * * *"}, {"# only a comment", ""},
      {"\"unclosed", "\"unclosed"},    {"  5m  ", "5m"},
      {"\"0 4 * * *\" # c", "0 4 * * *"}, {"' spaced '", "spaced"},
      {"#a #b", "#a"},                 {"a#b", "a#b"},
      {"'a\"", "'a\""},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(clean_schedule_text(text), cleaned) << text;
}

TEST(ScheduleZone, TimesOfDayDefaultToTheUserAndDurationsRefuseAZone) {
  EXPECT_EQ(default_schedule_timezone("cron", std::nullopt).value(), "@user");
  // A zone of blanks only is the same as no zone.
  EXPECT_EQ(default_schedule_timezone("at", "  ").value(), "@user");
  EXPECT_EQ(default_schedule_timezone("every", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(default_schedule_timezone("cron", " Europe/London ").value(), "Europe/London");
  EXPECT_EQ(default_schedule_timezone("cron", "@user").value(), "@user");

  EXPECT_EQ(default_schedule_timezone("every", "Europe/London").error().message(),
            "`every` names a duration, not a time of day \u2014 a timezone cannot change it");
  // The zone name must match in letter case, so the lower-case spelling is refused rather than
  // corrected.
  EXPECT_EQ(default_schedule_timezone("cron", "europe/london").error().message(),
            "\"europe/london\" is not an IANA timezone name \u2014 use one like `Europe/London`, "
            "or omit it to "
            "follow whoever owns the schedule");
}

TEST(NextRun, DurationsAddToTheBaseExactly) {
  // The quarter second checks that the base's fraction is carried through, and the date lies just
  // before Berlin's clock change on 29 March, so "1d" would be off by an hour if it followed the
  // local clock.
  const UtcDateTime base = at("2026-03-28T12:00:00.250Z");
  struct Case {
    std::string_view schedule, kind;
    std::chrono::minutes after;
  };
  // The last three rows pin the lenient reading of "in": a number without a unit and the plural
  // "hours" both give the default of 60 minutes, and a negative amount lands before the base.
  // "every" does read "2 hours" as 120.
  const Case cases[] = {
      {"90m", "every", 90min},
      {"2 hours", "every", 120min},
      {"1d", "every", 1440min},
      {"every 15min", "every", 15min},
      {"+3 days", "every", 3 * 1440min},
      {"4h", "in", 240min},
      {"30", "in", 60min},
      {"2 hours", "in", 60min},
      {"-10m", "in", -10min},
  };
  for (const auto& c : cases) {
    // A zone is passed on purpose, to show that durations ignore it.
    auto next = next_run(c.schedule, c.kind, base, user_time::UserZone::named("Europe/Berlin"));
    ASSERT_TRUE(next) << c.schedule << ": " << next.error().chain();
    EXPECT_EQ(*next - base, c.after) << c.kind << " " << c.schedule;
  }
}

TEST(NextRun, BadDurationsAndKindsFailWithTheirMessages) {
  const UtcDateTime base = at("2026-03-28T12:00:00Z");
  // The messages hold a run of 26 blanks; building it here keeps the expected texts readable while
  // still comparing them exactly.
  const std::string pad(26, ' ');
  // "5 mins" fails because its ending is not an accepted unit, "0m" because the amount must be
  // positive, and the five-word text gets the cron advice.
  const std::pair<std::string_view, std::string> every_cases[] = {
      {"5 mins", "unparseable 'every' schedule \"5 mins\" \u2014 expected a positive duration" +
                     pad + "like '5m', '2h' or '1d'"},
      {"0m", "unparseable 'every' schedule \"0m\" \u2014 expected a positive duration" + pad +
                 "like '5m', '2h' or '1d'"},
      {"0 9 * * *",
       "schedule \"0 9 * * *\" looks like a cron expression but schedule_type is 'every' \u2014" +
           pad + "store it with schedule_type 'cron', or express it as a duration like '2h'"},
  };
  for (const auto& [schedule, message] : every_cases)
    EXPECT_EQ(next_run(schedule, "every", base, std::nullopt).error().message(), message);
  EXPECT_EQ(next_run("5m", "weekly", base, std::nullopt).error().message(),
            "unknown schedule_type: weekly");
  // 61 lies outside the minute field's 0 to 59.
  EXPECT_EQ(next_run("61 * * * *", "cron", base, std::nullopt).error().message(),
            "invalid cron: 61 * * * *");
}

TEST(NextRun, CronIsTimedOnTheZonesClockAfterTheBase) {
  const auto berlin = user_time::UserZone::named("Europe/Berlin");
  // Berlin is UTC+1 in winter and UTC+2 from 29 March 2026.
  EXPECT_EQ(instant_text(next_run("0 5 * * *", "cron", at("2026-03-28T03:00:00Z"), berlin).value()),
            "2026-03-28T04:00:00.000Z");
  // The base is exactly 05:00 in Berlin, so that match is excluded. The next is 05:00 on the 29th,
  // now at UTC+2, which is 03:00Z and only 23 hours later.
  EXPECT_EQ(instant_text(next_run("0 5 * * *", "cron", at("2026-03-28T04:00:00Z"), berlin).value()),
            "2026-03-29T03:00:00.000Z");
  // Quotes and the trailing comment are removed before cron sees the text, and without a zone
  // 05:00 is read as UTC.
  EXPECT_EQ(
      instant_text(next_run("'0 5 * * *' # daily", "cron", at("2026-03-28T03:00:00Z"), std::nullopt)
                       .value()),
      "2026-03-28T05:00:00.000Z");
}

// Checks the strict "after the base" rule on both sides of the second, the fallbacks for
// unreadable parts, and the days on which a clock time is missing or doubled.
TEST(NextRun, ClockTimesFindTheNextWallClockOccurrence) {
  const auto london = user_time::UserZone::named("Europe/London");
  const auto new_york = user_time::UserZone::named("America/New_York");
  struct Case {
    std::string_view schedule;
    std::optional<user_time::UserZone> zone;
    std::string_view base, expected;
  };
  // "10pm" does not read as an hour, so 09:00 is used, and as the base is noon it falls on the
  // next day. "7" has no minute part and means 07:00. For the doubled New York time, 05:30Z is the
  // 01:30 still on summer time; the second 01:30 would be 06:30Z.
  const Case cases[] = {
      // London is UTC+1 in summer: 09:00 local is 08:00Z.
      {"09:00", london, "2026-06-10T07:59:59Z", "2026-06-10T08:00:00.000Z"},
      {"09:00", london, "2026-06-10T08:00:00Z", "2026-06-11T08:00:00.000Z"},
      {"at 09:00", std::nullopt, "2026-06-10T08:59:59Z", "2026-06-10T09:00:00.000Z"},
      {"09:00", std::nullopt, "2026-06-10T09:00:00Z", "2026-06-11T09:00:00.000Z"},
      {"10pm", std::nullopt, "2026-06-10T12:00:00Z", "2026-06-11T09:00:00.000Z"},
      {"7", std::nullopt, "2026-06-10T06:00:00Z", "2026-06-10T07:00:00.000Z"},
      {"+7:+5", std::nullopt, "2026-06-10T06:00:00Z", "2026-06-10T07:05:00.000Z"},
      // 01:30 does not exist in London on 29 March 2026 (01:00 -> 02:00): on that
      // day the next day's 01:30 is taken; the evening before, today's 01:30
      // has passed and tomorrow's is missing, so it is 24 hours on.
      {"01:30", london, "2026-03-29T00:30:00Z", "2026-03-30T00:30:00.000Z"},
      {"01:30", london, "2026-03-28T23:00:00Z", "2026-03-29T01:30:00.000Z"},
      // 01:30 occurs twice on 25 October 2026: the first (BST) is taken.
      {"01:30", london, "2026-10-24T23:30:00Z", "2026-10-25T00:30:00.000Z"},
      // New York skips 02:00-03:00 on 8 March 2026 and repeats 01:00-02:00 on 1 November.
      {"02:30", new_york, "2026-03-08T05:00:00Z", "2026-03-09T06:30:00.000Z"},
      {"01:30", new_york, "2026-11-01T04:00:00Z", "2026-11-01T05:30:00.000Z"},
      // Absolute instants, read on the zone's clock; a bare date means 09:00.
      {"2030-05-01", london, "2026-06-10T00:00:00Z", "2030-05-01T08:00:00.000Z"},
      {"2030-05-01 10:15", std::nullopt, "2026-06-10T00:00:00Z", "2030-05-01T10:15:00.000Z"},
  };
  for (const auto& c : cases) {
    auto next = next_run(c.schedule, "at", at(c.base), c.zone);
    ASSERT_TRUE(next) << c.schedule << " from " << c.base << ": " << next.error().chain();
    EXPECT_EQ(instant_text(*next), c.expected) << c.schedule << " from " << c.base;
  }
}

TEST(NextRun, ClockTimesThatCannotBeMetFailWithTheirMessages) {
  const UtcDateTime base = at("2026-06-10T12:00:00Z");
  // The message prints the parsed numbers without padding, hence 24:0 and not 24:00.
  EXPECT_EQ(next_run("24:00", "at", base, std::nullopt).error().message(), "invalid time 24:0");
  EXPECT_EQ(next_run("23:60", "at", base, std::nullopt).error().message(), "invalid time 23:60");
  // A date in the past is an error and is not moved on to the next day as a bare clock time would
  // be.
  EXPECT_EQ(next_run("2020-01-01 10:00", "at", base, std::nullopt).error().message(),
            "absolute `at 2020-01-01 10:00` has already passed \u2014 an absolute instant is a "
            "one-shot; use a future instant, or `at HH:MM` for a daily time");
  // The instant itself is not after the base either.
  EXPECT_FALSE(next_run("2026-06-10 12:00", "at", base, std::nullopt));
}

TEST(NextRun, CronDaysOfWeekKeepTheirStandardMeaning) {
  const auto utc = user_time::UserZone::named("UTC");
  // 2026-06-13 is a Saturday.
  const UtcDateTime saturday = at("2026-06-13T12:00:00Z");
  struct Case {
    std::string_view schedule, expected;
  };
  // The base is Saturday noon, after 09:00, so a match on Saturday itself has gone: "6" waits a
  // whole week and "5-7" moves to Sunday. With six fields the first is seconds, so "30 0 9 * * *"
  // runs at 09:00:30. "@Daily" shows that letter case does not matter there.
  const Case cases[] = {
      {"0 9 * * 1-5", "2026-06-15T09:00:00.000Z"},   // Monday
      {"0 9 * * 5-7", "2026-06-14T09:00:00.000Z"},   // Sunday counts as 7
      {"0 9 * * 0,6", "2026-06-14T09:00:00.000Z"},   // 0 is Sunday too
      {"0 9 * * 6", "2026-06-20T09:00:00.000Z"},     // next Saturday
      {"0 9 * * 1/2", "2026-06-15T09:00:00.000Z"},   // Monday, Wednesday, ...
      {"0 9 * * MON", "2026-06-15T09:00:00.000Z"},
      {"0 * * * *", "2026-06-13T13:00:00.000Z"},     // @hourly
      {"*/15 * * * *", "2026-06-13T12:15:00.000Z"},
      {"30 0 9 * * *", "2026-06-14T09:00:30.000Z"},  // six fields: seconds first
      {"@Daily", "2026-06-14T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    auto next = next_run(c.schedule, "cron", saturday, utc);
    ASSERT_TRUE(next) << c.schedule << ": " << next.error().chain();
    EXPECT_EQ(instant_text(*next), c.expected) << c.schedule;
  }
}

// In London the base is past 09:00 on 28 March, so the next run is on the 29th at 09:00 summer
// time, which is 08:00Z instead of 09:00Z.
TEST(NextRun, CronFollowsTheZoneAcrossDaylightSavingChanges) {
  const auto london = user_time::UserZone::named("Europe/London");
  const auto new_york = user_time::UserZone::named("America/New_York");
  // 09:00 local before and after the spring change.
  EXPECT_EQ(instant_text(next_run("0 9 * * *", "cron", at("2026-03-28T10:00:00Z"), london).value()),
            "2026-03-29T08:00:00.000Z");
  // The base is still 20:00 on 31 October in New York. By 09:00 the next morning the clocks have
  // gone back to UTC-5, which makes it 14:00Z; at the base's own offset it would be 13:00Z.
  EXPECT_EQ(
      instant_text(next_run("0 9 * * *", "cron", at("2026-11-01T00:00:00Z"), new_york).value()),
      "2026-11-01T14:00:00.000Z");
}

TEST(NextRun, HugeAmountsFailInsteadOfLeavingTheRange) {
  const UtcDateTime base = at("2026-06-10T12:00:00Z");
  // The count itself fits in 64 bits, so it reads as a number; the failure comes when it is added
  // to the base as nanoseconds.
  EXPECT_FALSE(next_run("9223372036854775807m", "every", base, std::nullopt));
  EXPECT_FALSE(next_run("-9223372036854775807m", "in", base, std::nullopt));
  // Times 1440 this is 143,999,999,999,998,560 minutes, which still fits in 64 bits, so this too
  // is refused only at the addition and not by the overflow test on the factor.
  EXPECT_FALSE(next_run("99999999999999d", "every", base, std::nullopt));
}

TEST(NextRunAt, GivesTheStoredFormOrNothing) {
  // The result depends on the system clock, so only its length is checked. The schedule still
  // carries its kind word, which next_run removes.
  const auto next = next_run_at("every 5m", "every", std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 24u);
  EXPECT_EQ(next_run_at("0m", "every", std::nullopt), std::nullopt);
  EXPECT_EQ(next_run_at("5m", "weekly", std::nullopt), std::nullopt);
}

TEST(FlagText, OnUnlessAnOffWord) {
  // " OFF " and "False" show that blanks and letter case are ignored.
  for (std::string_view off : {"0", "no", " OFF ", "False"}) EXPECT_FALSE(flag_text_on(off)) << off;
  // Empty and unknown words leave the switch on.
  for (std::string_view on : {"1", "yes", "", "whatever"}) EXPECT_TRUE(flag_text_on(on)) << on;
  EXPECT_TRUE(flag_text_on(std::nullopt));
}

TEST(NextRun, TheStoredInstantIsTwentyFourCharactersWithMilliseconds) {
  EXPECT_EQ(instant_text(at("2026-03-01T09:00:00Z")), "2026-03-01T09:00:00.000Z");
  // The fraction is cut, not rounded: rounding .123999 would give .124.
  EXPECT_EQ(instant_text(at("2026-03-01T09:00:00.123999Z")), "2026-03-01T09:00:00.123Z");
}

// GoogleTest builds a new fixture object for each test, so each one starts on its own database
// file and no rows carry over.
class AddTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tasks stored with "@user" follow this zone. Fixing it to UTC is what lets the tests below
    // expect 09:00 local as T09:00:00.000Z, so it has to be set before a task is added.
    env_.set("ORV_TZ", "UTC");
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal failure in SetUp keeps the test body from running, so no test uses an empty db_.
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  orv::testing::EnvGuard env_;
  orv::testing::TempDir dir_;
  // Members are destroyed in reverse order, so the database handle, declared last, is released
  // before the directory that holds its file.
  db::DatabasePtr db_;
};

TEST_F(AddTask, StoresTheKindScheduleZoneAndFirstRun) {
  // Taken before the task is added, so that it is a true lower bound for the stored first run.
  const auto before = std::chrono::system_clock::now();
  auto every = add_task(*db_, "pulse", "Every 5M", "ping", "notify", true, std::nullopt);
  auto cron = add_task(*db_, "morning", " 0 9 * * * ", "mem digest", "query", false, std::nullopt);
  ASSERT_TRUE(every) << every.error().chain();
  ASSERT_TRUE(cron) << cron.error().chain();
  // Joining text with NULL gives NULL in SQLite, so without ifnull the absent zone of the duration
  // would blank out the whole row.
  EXPECT_EQ(orv::testing::one(
                *db_,
                "SELECT schedule_type || '|' || schedule || '|' || ifnull(timezone, 'NULL') || "
                "'|' || payload_type || '|' || one_shot FROM scheduled_tasks WHERE id = " +
                    std::to_string(*every)),
            "every|5m|NULL|notify|1");
  // The outer blanks of the cron text are stored as given; they are removed only when the next run
  // is computed.
  EXPECT_EQ(orv::testing::one(*db_,
                              "SELECT schedule_type || '|' || schedule || '|' || timezone FROM "
                              "scheduled_tasks WHERE id = " +
                                  std::to_string(*cron)),
            "cron| 0 9 * * * |@user");

  const std::string next = db_->get_task_next_run_at(*every).value_or("");
  ASSERT_EQ(next.size(), 24u) << next;
  const auto stored = user_time::read_rfc3339(next);
  ASSERT_TRUE(stored);
  // The stored instant is cut to milliseconds, so the lower bound is cut too. Otherwise a start at
  // .0009 seconds would be later than a stored .000 five minutes on.
  EXPECT_GE(*stored, std::chrono::floor<std::chrono::milliseconds>(before) + 5min);
  EXPECT_LE(*stored, std::chrono::system_clock::now() + 5min);
  EXPECT_TRUE(db_->get_task_next_run_at(*cron).value_or("").ends_with("T09:00:00.000Z"));
}

TEST_F(AddTask, RefusalsLeaveTheTableUnchanged) {
  ASSERT_TRUE(add_task(*db_, "digest", "every 1h", "x", "query", false, std::nullopt));
  // A second task with the name of an enabled one is refused, even though its schedule differs.
  EXPECT_EQ(
      add_task(*db_, "digest", "every 2h", "x", "query", false, std::nullopt).error().message(),
      "Query returned no rows");
  // Neither refusal depends on the name, which is new: one gives a duration a zone, the other has
  // a zero amount.
  EXPECT_FALSE(add_task(*db_, "other", "every 1h", "x", "query", false, "Europe/London"));
  EXPECT_FALSE(add_task(*db_, "other", "every 0m", "x", "query", false, std::nullopt));
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM scheduled_tasks"), "1");

  // Once the first "digest" is disabled, its name can be used again.
  orv::testing::exec(*db_, "UPDATE scheduled_tasks SET enabled = 0");
  EXPECT_TRUE(add_task(*db_, "digest", "every 2h", "x", "query", false, std::nullopt));
}

TEST_F(AddTask, ClockTimesFollowTheUserAndPastInstantsAreRefused) {
  auto daily = add_task(*db_, "daily", "At 09:00", "x", "query", false, std::nullopt);
  ASSERT_TRUE(daily) << daily.error().chain();
  // SQLite counts characters from 1 and the date takes ten, so position 11 begins at the "T" and
  // the check does not depend on the day it runs.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT schedule_type || '|' || schedule || '|' || timezone || "
                                    "'|' || substr(next_run_at, 11) FROM scheduled_tasks"),
            "at|09:00|@user|T09:00:00.000Z");
  // The first 30 characters end at the closing backtick, so the test names the refused schedule
  // without repeating the advice after it.
  EXPECT_EQ(add_task(*db_, "old", "at 2020-01-01 10:00", "x", "query", true, std::nullopt)
                .error()
                .message()
                .substr(0, 30),
            "absolute `at 2020-01-01 10:00`");
  EXPECT_FALSE(add_task(*db_, "zone", "at 09:00", "x", "query", false, "europe/london"));
  // Only "daily" was stored; the past instant and the misspelt zone left no row behind.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM scheduled_tasks"), "1");
  EXPECT_EQ(count_memory_compact_tasks(*db_).value(), 0);
  // The row is written directly with enabled at 0, to show that the count includes disabled tasks.
  orv::testing::exec(*db_,
                     "INSERT INTO scheduled_tasks (name, schedule, payload, enabled) VALUES "
                     "('memory-compact', '1d', 'mem compact', 0)");
  EXPECT_EQ(count_memory_compact_tasks(*db_).value(), 1);
}

}  // namespace
}  // namespace orv::scheduler
