// The open-loop controls on a real core file, and snooze times at fixed
// instants in a fixed zone.
#include "commitments/controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commitments/clock.h"
#include "loops/open_loops.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"

namespace orv::commitments {
namespace {

using namespace std::chrono;
using testing::exec;
using testing::one;
using testing::texts;

// Dereferences the parsed value unchecked, so pass only literals that match the pattern.
user_time::UtcDateTime utc(std::string_view text) {
  return user_time::as_utc(*user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S"));
}

// The instant of a local reading on `zone`'s clock.
user_time::UtcDateTime local(const user_time::UserZone& zone, std::string_view text) {
  // Both the parsing and the conversion must succeed; a local reading skipped by a clock change
  // has no UTC instant to dereference.
  return *zone.to_utc(*user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S"));
}

// Rebuilds the whole message around the quoted text, so a change of wording in the error has to be
// made here as well.
std::string unknown(std::string_view as_written) {
  return "I don't know when " + std::string(as_written) +
         " is — try `snooze 2h`, `snooze tomorrow` or `snooze friday`";
}

// Checks one table of spellings against a fixed Friday noon. Durations count from 16:15 UTC, while
// named days mean 09:00 local, which is 13:00 UTC at this offset.
TEST(ResolveSnooze, ReadsDurationsAndNamedTimes) {
  const auto ny = *user_time::UserZone::named("America/New_York");
  // Friday 2031-06-13, 12:15 in New York (EDT, UTC-4).
  const auto now = utc("2031-06-13 16:15:00");
  struct Case {
    std::optional<std::string_view> when;
    std::string until;
  };
  // Absent, blank and bare "snooze" texts all mean 24 hours. Leading "snooze" and "for" are
  // dropped repeatedly and need no blank after them, as "snoozesnooze forfor2h" shows. 999m is 16
  // h 39 min, so 16:15 becomes 08:54 the next day. Day names may be cut short, as in "frid" or
  // "wednes", and naming today's weekday means a week ahead.
  const Case cases[] = {
      {std::nullopt, "2031-06-14 16:15:00"},
      {"", "2031-06-14 16:15:00"},
      {"   ", "2031-06-14 16:15:00"},
      {"snooze", "2031-06-14 16:15:00"},
      {"2h", "2031-06-13 18:15:00"},
      {"2 h", "2031-06-13 18:15:00"},
      {"2H", "2031-06-13 18:15:00"},
      {"snooze 2h", "2031-06-13 18:15:00"},
      {"for 2h", "2031-06-13 18:15:00"},
      {"snooze for 2h", "2031-06-13 18:15:00"},
      {"Snooze For 2h", "2031-06-13 18:15:00"},
      {"snoozesnooze forfor2h", "2031-06-13 18:15:00"},
      {"30m", "2031-06-13 16:45:00"},
      {"for 30 minutes", "2031-06-13 16:45:00"},
      {"90 minutes", "2031-06-13 17:45:00"},
      {"999m", "2031-06-14 08:54:00"},
      {"2 days", "2031-06-15 16:15:00"},
      {"1w", "2031-06-20 16:15:00"},
      {"tomorrow", "2031-06-14 13:00:00"},  // 09:00 local
      {"tonight", "2031-06-14 00:00:00"},   // 20:00 local
      {"week", "2031-06-20 13:00:00"},
      {"a week", "2031-06-20 13:00:00"},
      {"next week", "2031-06-20 13:00:00"},
      {"next month", "2031-07-13 13:00:00"},  // 30 days, whatever the month
      {"a month", "2031-07-13 13:00:00"},
      {"Friday", "2031-06-20 13:00:00"},  // on a Friday: next week's
      {"fri", "2031-06-20 13:00:00"},
      {"frid", "2031-06-20 13:00:00"},
      {"mon", "2031-06-16 13:00:00"},
      {"thur", "2031-06-19 13:00:00"},
      {"wednes", "2031-06-18 13:00:00"},
      {"sunday", "2031-06-15 13:00:00"},
      {"snooze saturday", "2031-06-14 13:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.when.value_or("<none>")));
    auto until = resolve_snooze(c.when, now, ny);
    // Reading the value of a failed result would be invalid, so this ends the test; a merely wrong
    // time below lets the other cases run.
    ASSERT_TRUE(until) << until.error().chain();
    EXPECT_EQ(*until, c.until);
  }
}

// One second before 20:00 still means today, and 20:00:00 itself already means tomorrow. The
// expected texts are four hours ahead of local time, which puts today's 20:00 at midnight UTC of
// the next date.
TEST(ResolveSnooze, TonightTurnsOverAtEightInTheEvening) {
  const auto ny = *user_time::UserZone::named("America/New_York");
  EXPECT_EQ(resolve_snooze("tonight", local(ny, "2031-06-13 19:59:59"), ny).value_or(""),
            "2031-06-14 00:00:00");  // today 20:00 local
  EXPECT_EQ(resolve_snooze("tonight", local(ny, "2031-06-13 20:00:00"), ny).value_or(""),
            "2031-06-15 00:00:00");  // tomorrow 20:00 local
  EXPECT_EQ(resolve_snooze("tonight", local(ny, "2031-06-13 23:30:00"), ny).value_or(""),
            "2031-06-15 00:00:00");
}

// Now is 13:00 UTC. "tomorrow" keeps the local hour of 09:00, which is 14:00 UTC after the change
// and thus 25 hours away, whereas "24h" keeps the elapsed time and reads 08:00 on the clock.
TEST(ResolveSnooze, NamedTimesAreWallClockAcrossAClockChange) {
  const auto ny = *user_time::UserZone::named("America/New_York");
  // Saturday 2031-11-01 09:00 EDT; the clocks go back early on Sunday.
  const auto now = local(ny, "2031-11-01 09:00:00");
  EXPECT_EQ(resolve_snooze("tomorrow", now, ny).value_or(""), "2031-11-02 14:00:00");  // 09:00 EST
  EXPECT_EQ(resolve_snooze("24h", now, ny).value_or(""), "2031-11-02 13:00:00");       // 08:00 EST
  EXPECT_EQ(resolve_snooze("mon", now, ny).value_or(""), "2031-11-03 14:00:00");
}

// These sit just beyond what the table above accepts: 1000m against 999m, "fr" against "fri",
// "fridays" against "friday", and a zero or negative amount. The quote keeps capitals and the
// leading "Snooze", so it comes from the original text and not from a cleaned-up form.
TEST(ResolveSnooze, UnreadableTextsQuoteTheTrimmedInput) {
  const auto ny = *user_time::UserZone::named("America/New_York");
  const auto now = utc("2031-06-13 16:15:00");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0h", "0h"},         {"1000m", "1000m"},   {"fr", "fr"},
      {"  Snooze 0H ", "Snooze 0H"}, {"someday", "someday"}, {"2 fortnights", "2 fortnights"},
      {"fridays", "fridays"}, {"-2h", "-2h"},
  };
  for (const auto& [when, quoted] : cases) {
    SCOPED_TRACE(std::string(when));
    auto until = resolve_snooze(when, now, ny);
    ASSERT_FALSE(until);
    EXPECT_EQ(until.error().chain(), unknown(quoted));
  }
}

// Each test starts with the same three loops: 3 is open with a due time, 4 is open without one,
// and 5 is already closed. Tests refer to them by these ids.
class Controls : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_, R"sql(
INSERT INTO open_loops (id, kind, ref, host_opened, opened_at, due_at, closed_at, closed_by) VALUES
 (3, 'commitment', '{"what":"send the deck"}', 'hook', '2031-06-01 00:00:00', '2031-06-12 13:00:00', NULL, NULL),
 (4, 'commitment', '{"what":"call Raj"}', 'hook', '2031-06-01 00:00:00', NULL, NULL, NULL),
 (5, 'commitment', '{"what":"old"}', 'hook', '2031-06-01 00:00:00', NULL, '2031-06-02 00:00:00', 'cli');
)sql");
  }
  // Joins due time, closing time, closer and snoozes into one text. NULL columns become a dash,
  // because in SQL a single NULL operand would turn the whole joined text into NULL.
  std::string row(std::int64_t id) {
    return one(*db_, "SELECT ifnull(due_at, '-') || '|' || ifnull(closed_at, '-') || '|' || "
                     "ifnull(closed_by, '-') || '|' || ifnull(snoozes, '-') FROM open_loops "
                     "WHERE id = " + std::to_string(id));
  }
  // name|schedule of every reminder task, oldest first.
  std::vector<std::string> reminders() {
    // Sorted by id, which follows insertion; the name filter keeps other scheduled tasks out of
    // the comparison.
    return texts(*db_, "SELECT name || '|' || schedule_type || ' ' || schedule FROM "
                       "scheduled_tasks WHERE name LIKE 'commitment:%' ORDER BY id");
  }
};

// The drop is called with "reply" as its source, yet the row says "drop": that word is fixed for
// dropped loops.
TEST_F(Controls, DoneCloseAndDropCloseOnceWithTheirSource) {
  ScopedClock clock(utc("2031-06-13 16:15:00"));
  EXPECT_EQ(apply_control(*db_, 3, "done", std::nullopt, "cli").value_or(""), "Closed #3. ✅");
  EXPECT_EQ(row(3), "2031-06-12 13:00:00|2031-06-13 16:15:00|cli|-");
  EXPECT_EQ(apply_control(*db_, 4, "drop", std::nullopt, "reply").value_or(""),
            "Dropped #4 — I won't mention it again.");
  EXPECT_EQ(row(4), "-|2031-06-13 16:15:00|drop|-");

  // Closed, missing: every control answers the same and writes nothing.
  clock.set(utc("2031-06-14 00:00:00"));
  for (const std::string_view action : {"done", "close", "drop", "snooze"})
    for (const std::int64_t id : {3, 5, 99}) {
      SCOPED_TRACE(std::string(action) + " " + std::to_string(id));
      // "2h" is readable, so the snooze gets past reading the time and fails on the loop itself,
      // as the other words do.
      auto r = apply_control(*db_, id, action, "2h", "reply");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "loop #" + std::to_string(id) + " is not open");
    }
  // The clock was moved to 14 June after the first close, so a second write to the row would show
  // up in its closing time.
  EXPECT_EQ(row(3), "2031-06-12 13:00:00|2031-06-13 16:15:00|cli|-");
  EXPECT_EQ(row(5), "-|2031-06-02 00:00:00|cli|-");
  EXPECT_TRUE(reminders().empty());
}

// "close" gives the same sentence as "done". The clock is not pinned here, so only the closer is
// compared and not the closing time.
TEST_F(Controls, CloseTakesTheCallersWord) {
  EXPECT_EQ(apply_control(*db_, 3, "close", std::nullopt, "reply").value_or(""), "Closed #3. ✅");
  EXPECT_EQ(one(*db_, "SELECT closed_by FROM open_loops WHERE id = 3"), "reply");
}

// A capital, a trailing blank and an empty word are all refused, since control words are matched
// without trimming or case folding.
TEST_F(Controls, OtherWordsAreUnknownAndChangeNothing) {
  for (const std::string_view action : {"Done", "snooze ", "", "close_ref"}) {
    SCOPED_TRACE(std::string(action));
    auto r = apply_control(*db_, 3, action, std::nullopt, "cli");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              "unknown control " + std::string(action) + " — done | snooze <when> | drop");
  }
  EXPECT_EQ(row(3), "2031-06-12 13:00:00|-|-|-");
}

// apply_control looks up the person's zone itself, so the expected times are computed in that same
// zone instead of being written as fixed UTC texts.
TEST_F(Controls, SnoozeMovesTheLoopAndReplacesItsReminder) {
  const auto zone = user_time::user_tz();
  const auto friday_noon = local(zone, "2031-06-13 12:00:00");
  ASSERT_EQ(user_time::format_local(zone.to_local(friday_noon), "%A"), "Friday");
  ScopedClock clock(friday_noon);
  const std::string now_text = user_time::stored_text(friday_noon);
  // The old reminder carries the same name as the new one, so finding a single row with the new
  // time proves that the old one was removed.
  exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
             "one_shot, next_run_at, timezone) VALUES ('commitment:3', '2031-06-12 13:00:00', "
             "'at', 'commitment', '{\"loop_id\":3}', 1, '2031-06-12T13:00:00.000Z', 'UTC')");

  // The pinned day is itself a Friday, so "friday" means the 20th, a week later, and not 09:00 on
  // the 13th, which has passed.
  auto r = apply_control(*db_, 3, "snooze", "friday", "cli");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, "Snoozed #3 until Friday 09:00.");
  const std::string until = user_time::stored_text(local(zone, "2031-06-20 09:00:00"));
  // The snoozes column records when the snooze was made and until when it runs, both as stored UTC
  // text; the loop stays open.
  EXPECT_EQ(row(3), until + "|-|-|[{\"at\":\"" + now_text + "\",\"until\":\"" + until + "\"}]");
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:3|at " + until});

  // A second snooze adds its entry and still leaves one reminder.
  auto again = apply_control(*db_, 3, "snooze", std::nullopt, "cli");
  ASSERT_TRUE(again) << again.error().chain();
  // The day counts from the pinned noon and not from the due time set by the first snooze, so this
  // second snooze moves the loop back from the 20th to the 14th.
  const std::string day_later = user_time::stored_text(friday_noon + hours(24));
  EXPECT_EQ(*again, "Snoozed #3 until Saturday 12:00.");
  EXPECT_EQ(one(*db_, "SELECT due_at || '|' || json_array_length(snoozes) FROM open_loops "
                      "WHERE id = 3"),
            day_later + "|2");
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:3|at " + day_later});
}

// The time is read before the loop is touched, so both the due time and the existing reminder must
// survive. The quote loses its outer blanks but keeps its capital.
TEST_F(Controls, AnUnreadableSnoozeWritesNothing) {
  exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
             "one_shot, next_run_at, timezone) VALUES ('commitment:3', '2031-06-12 13:00:00', "
             "'at', 'commitment', '{\"loop_id\":3}', 1, '2031-06-12T13:00:00.000Z', 'UTC')");
  auto r = apply_control(*db_, 3, "snooze", " Fr ", "cli");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), unknown("Fr"));
  EXPECT_EQ(row(3), "2031-06-12 13:00:00|-|-|-");
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:3|at 2031-06-12 13:00:00"});
}

// Closing writes to open_loops alone, so the reminder row outlives the loop, and whatever handles
// reminders has to expect one for a closed loop.
TEST_F(Controls, ClosingLeavesTheReminderForTheSchedulerToSkip) {
  exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload, "
             "one_shot, next_run_at, timezone) VALUES ('commitment:3', '2031-06-12 13:00:00', "
             "'at', 'commitment', '{\"loop_id\":3}', 1, '2031-06-12T13:00:00.000Z', 'UTC')");
  ASSERT_TRUE(apply_control(*db_, 3, "done", std::nullopt, "cli"));
  EXPECT_EQ(reminders().size(), 1u);
}

// The rows differ in one respect each: 10 holds 12 both as a number and as text plus a nested
// member, 11 is not JSON, 12 has another kind, and 13 has names that look like paths.
TEST_F(Controls, CloseByReferenceComparesTopLevelNamesAndTextValues) {
  exec(*db_, R"sql(
INSERT INTO open_loops (id, kind, ref, host_opened, opened_at) VALUES
 (10, 'parked_ask', '{"n":12,"s":"12","a":{"b":"x"}}', 'hook', '2031-06-01 00:00:00'),
 (11, 'parked_ask', 'not json', 'hook', '2031-06-01 00:00:00'),
 (12, 'other', '{"s":"12"}', 'hook', '2031-06-01 00:00:00'),
 (13, 'parked_ask', '{"a.b":"y","x[0]":"z"}', 'hook', '2031-06-01 00:00:00');
)sql");
  struct Case {
    std::string key, value;
    std::int64_t closed;
  };
  // The cases share the rows, so their order matters. The first five run while 10 and 13 are still
  // open, which means that their zeros come from the comparison and not from rows closed earlier.
  const Case cases[] = {
      {"n", "12", 0},    // a JSON number is not its text
      {"a.b", "x", 0},   // a key is never a path into a nested member
      {"a", "x", 0},
      {"$", "12", 0},
      {"[", "12", 0},
      {"s", "12", 1},    // 10 only: 12 is another kind, 11 no JSON
      {"a.b", "y", 1},   // a member whose name holds a dot
      {"x[0]", "z", 0},  // 13 is closed by now
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    auto n = loops::close_open_loops(*db_, "parked_ask", c.key, c.value, "auto",
                                     "2031-06-13 00:00:00");
    // Row 11 is of the kind being searched, so this also shows that a ref which is not JSON does
    // not make the call fail.
    ASSERT_TRUE(n) << n.error().chain();
    EXPECT_EQ(*n, c.closed);
  }
  EXPECT_EQ(row(10), "-|2031-06-13 00:00:00|auto|-");
  EXPECT_EQ(row(11), "-|-|-|-");
  EXPECT_EQ(row(12), "-|-|-|-");
  EXPECT_EQ(row(13), "-|2031-06-13 00:00:00|auto|-");
}

}  // namespace
}  // namespace orv::commitments
