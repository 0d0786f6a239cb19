/*
 * Runs the chasing step on a database whose open_loops rows each test writes itself, then checks
 * the returned count, the reminder rows in scheduled_tasks and the mark left in a loop's ref. The
 * zone is fixed to New York and the lane clock is pinned to the instant passed as now, so reminder
 * times come out exact. Stored times are UTC text, while working hours, weekends and the day's
 * count are judged on the local clock, so many cases depend on both readings. Tests that chase
 * more than once clear their rows in between, because marks and reminders from one chase hold back
 * the next.
 */
#include "commitments/chase.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commitments/clock.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::commitments {
namespace {

using namespace std::chrono;
using testing::one;
using testing::texts;

// A text that does not parse fails the test without stopping it; the default instant then stands
// in, so an empty result is not dereferenced.
user_time::UtcDateTime at(std::string_view text) {
  auto t = user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(t) << text;
  return user_time::as_utc(t.value_or(user_time::LocalDateTime{}));
}

// On New York's clock (summer time, UTC-4): Tuesday 2031-06-10 and
// Saturday 2031-06-14, 12:00 local.
constexpr const char* kTuesdayNoon = "2031-06-10 16:00:00";
constexpr const char* kSaturdayNoon = "2031-06-14 16:00:00";

class ChaseOverdue : public testing::CoreDbTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is checked here
  // before the zone is set.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    auto z = user_time::UserZone::named("America/New_York");
    ASSERT_TRUE(z);
    zone_ = *z;
  }

  // Stores due_at unchecked, so a test can plant text that is no date; an empty optional becomes
  // NULL. Returns the row id, or 0 after a failed insert.
  std::int64_t open(std::optional<std::string> due_at, std::string ref = "{}",
                    std::string kind = "commitment") {
    auto id = db_->with([&](sqlite::Connection& c) -> Result<std::int64_t> {
      auto n = c.execute(
          "INSERT INTO open_loops (kind, ref, host_opened, opened_at, due_at) "
          "VALUES (?1, ?2, 'cli', '2031-06-01 00:00:00', ?3)",
          std::string_view(kind), std::string_view(ref), due_at);
      if (!n) return fail(n.error());
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }
  // Builds a ref holding just the mark, in the same UTC text form that a chase writes.
  static std::string chased_at(std::string_view when) {
    return nlohmann::json{{"last_chase_at", std::string(when)}}.dump();
  }

  // Pins the lane clock besides passing now, because arming reads its present moment from that
  // clock; with just one of them set, the two could disagree about what lies in the past.
  std::uint32_t chase(std::string_view now) {
    ScopedClock clock(at(now));
    return chase_overdue(*db_, at(now), zone_);
  }
  // "name|schedule" of every reminder task.
  std::vector<std::string> reminders() {
    return texts(*db_, "SELECT name || '|' || schedule_type || ' ' || schedule FROM scheduled_tasks ORDER BY id");
  }
  std::string ref(std::int64_t id) {
    return one(*db_, "SELECT ref FROM open_loops WHERE id = " + std::to_string(id));
  }

  // Replaced in SetUp before a test body runs, so the machine's own zone does not decide the
  // results.
  user_time::UserZone zone_ = user_time::UserZone::system_local();
};

// The loops are inserted with the latest due time first, so picking by id would take one_hour and
// fail; the expected order comes from due_at, oldest first.
TEST_F(ChaseOverdue, TheTwoOldestOfThreeOnATuesdayNoonTwentyMinutesApart) {
  const auto one_hour = open("2031-06-10 15:00:00");
  const auto two_hours = open("2031-06-10 14:00:00");
  const auto three_hours = open("2031-06-10 13:00:00");
  EXPECT_EQ(chase(kTuesdayNoon), 2u);
  // 12:02 and 12:22 local.
  EXPECT_EQ(reminders(), (std::vector<std::string>{
                             "commitment:" + std::to_string(three_hours) + "|at 2031-06-10 16:02:00",
                             "commitment:" + std::to_string(two_hours) + "|at 2031-06-10 16:22:00",
                         }));
  // last_chase_at holds the instant of the chase, 16:00, not the reminder's 16:02. The comparison
  // is on text, so key order and spacing count.
  const std::string marked = R"({"last_chase_at":"2031-06-10 16:00:00","overdue":true})";
  EXPECT_EQ(ref(three_hours), marked);
  EXPECT_EQ(ref(two_hours), marked);
  EXPECT_EQ(ref(one_hour), "{}");
}

// The loop is already overdue at the first case, so the hour alone decides. The opening bound is
// included and the closing one is not: 09:00:00 chases, 17:00:00 does not.
TEST_F(ChaseOverdue, OnlyWithinLocalWorkingHours) {
  open("2031-06-10 12:00:00");  // 08:00 local
  const struct {
    const char* now;  // UTC
    std::uint32_t chased;
  } cases[] = {
      {"2031-06-10 12:59:59", 0},  // 08:59:59
      {"2031-06-10 13:00:00", 1},  // 09:00
      {"2031-06-10 20:59:59", 1},  // 16:59:59
      {"2031-06-10 21:00:00", 0},  // 17:00
      {"2031-06-11 03:00:00", 0},  // 23:00
  };
  for (const auto& c : cases) {
    // Without this reset the 16:59:59 case would meet the reminder and the mark left by the 09:00
    // case and chase nothing.
    testing::exec(*db_, "DELETE FROM scheduled_tasks; UPDATE open_loops SET ref = '{}'");
    EXPECT_EQ(chase(c.now), c.chased) << c.now;
    EXPECT_EQ(reminders().size(), c.chased) << c.now;
  }
}

// Both loops are overdue, by 3 and 2 hours, so the count of 1 comes from the weekend cap and not
// from a lack of loops.
TEST_F(ChaseOverdue, OneAChaseOnWeekendDays) {
  open("2031-06-14 13:00:00");
  open("2031-06-14 14:00:00");
  EXPECT_EQ(chase(kSaturdayNoon), 1u);
  EXPECT_EQ(reminders().size(), 1u);
}

// The undated loop cannot be chased itself, so its mark matters only for the count: a cap of 1
// less 1 used leaves no slot.
TEST_F(ChaseOverdue, TodaysEarlierChasesCountTowardTheCap) {
  // Chased this morning (09:30 local), now undated: it still counts.
  open(std::nullopt, chased_at("2031-06-14 13:30:00"));
  open("2031-06-14 13:00:00");
  EXPECT_EQ(chase(kSaturdayNoon), 0u);
  EXPECT_TRUE(reminders().empty());
}

// Both the mark and now fall on 10 June in UTC. Counting by UTC date would use up one of the two
// weekday slots and make the first expectation come out as 1.
TEST_F(ChaseOverdue, TodayIsTheLocalDate) {
  // 03:30 UTC on Tuesday is Monday 23:30 in New York: not today's.
  open(std::nullopt, chased_at("2031-06-10 03:30:00"));
  open("2031-06-10 13:00:00");
  open("2031-06-10 14:00:00");
  EXPECT_EQ(chase(kTuesdayNoon), 2u);

  // One at 09:10 local leaves room for one more on a weekday.
  testing::exec(*db_, "DELETE FROM open_loops; DELETE FROM scheduled_tasks");
  open(std::nullopt, chased_at("2031-06-10 13:10:00"));
  open("2031-06-10 13:00:00");
  open("2031-06-10 14:00:00");
  EXPECT_EQ(chase(kTuesdayNoon), 1u);
}

// Seven days before now is 2031-06-03 16:00:00. A loop due at that very second is still chased;
// one due a second earlier is not.
TEST_F(ChaseOverdue, SevenDaysOverdueAndNoMore) {
  const auto exactly = open("2031-06-03 16:00:00");
  open("2031-06-03 15:59:59");
  EXPECT_EQ(chase(kTuesdayNoon), 1u);
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:" + std::to_string(exactly) +
                                                  "|at 2031-06-10 16:02:00"});
}

// Due exactly now counts as due, one second later does not. The T...Z text names a past instant
// but is not in the stored form, so it is passed over, and the parked_ask row is overdue but of
// another kind.
TEST_F(ChaseOverdue, NotYetDueUndatedOrUnreadableDueIsLeftAlone) {
  open("2031-06-10 16:00:01");
  open(std::nullopt);
  open("tomorrow");
  open("2031-06-10T13:00:00Z");
  open("2031-06-10 13:00:00", "{}", "parked_ask");
  const auto due_now = open("2031-06-10 16:00:00");
  EXPECT_EQ(chase(kTuesdayNoon), 1u);
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:" + std::to_string(due_now) +
                                                  "|at 2031-06-10 16:02:00"});
}

// The loop with the reminder is the older one and would come first. The other gets 16:02, the
// first slot, not 16:22. The planted reminder has no next_run_at and still counts as pending.
TEST_F(ChaseOverdue, APendingReminderSkipsTheLoopAndTakesNoSlot) {
  const auto pending = open("2031-06-10 13:00:00");
  const auto free = open("2031-06-10 14:00:00");
  testing::exec(*db_,
                "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, "
                "payload, one_shot, next_run_at, timezone) VALUES ('commitment:" +
                    std::to_string(pending) +
                    "', 'at 2031-06-10 17:00:00', 'at', 'commitment', '{}', 1, NULL, 'UTC')");
  EXPECT_EQ(chase(kTuesdayNoon), 1u);
  EXPECT_EQ(one(*db_, "SELECT schedule_type || ' ' || schedule FROM scheduled_tasks WHERE name = 'commitment:" +
                          std::to_string(free) + "'"),
            "at 2031-06-10 16:02:00");
  EXPECT_EQ(ref(pending), "{}");
}

// Now is Tuesday 16:00 UTC, so a mark at Monday 16:00 is exactly 24 hours old and passes. Neither
// mark uses up Tuesday's cap of 2, so the single chase is due to the 24-hour rule.
TEST_F(ChaseOverdue, ReChasedAfterTwentyFourHours) {
  // Both last chased on Monday, local time.
  const auto a_day_ago = open("2031-06-09 13:00:00", chased_at("2031-06-09 16:00:00"));
  open("2031-06-09 14:00:00", chased_at("2031-06-09 17:00:00"));  // 23 hours ago
  EXPECT_EQ(chase(kTuesdayNoon), 1u);
  EXPECT_EQ(reminders(), std::vector<std::string>{"commitment:" + std::to_string(a_day_ago) +
                                                  "|at 2031-06-10 16:02:00"});
  // A last chase that does not read counts as none.
  testing::exec(*db_, "DELETE FROM open_loops; DELETE FROM scheduled_tasks");
  open("2031-06-10 13:00:00", R"({"last_chase_at":"yesterday"})");
  open("2031-06-10 14:00:00", R"({"last_chase_at":12})");
  EXPECT_EQ(chase(kTuesdayNoon), 2u);
}

// The trigger refuses only the second loop's reminder. The step returns 0 although one reminder
// was written, so the result does not tell how many rows a failed step left behind.
TEST_F(ChaseOverdue, AnArmingErrorEndsTheStepWithNothing) {
  const auto first = open("2031-06-10 13:00:00");
  const auto second = open("2031-06-10 14:00:00");
  testing::exec(*db_, "CREATE TRIGGER refuse BEFORE INSERT ON scheduled_tasks WHEN NEW.name = "
                      "'commitment:" + std::to_string(second) +
                      "' BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chase(kTuesdayNoon), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[commitments] chase: arm commitment:" + std::to_string(second) + ": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("refused here"), std::string::npos) << err;
  // The first one was armed and marked before the failure.
  EXPECT_EQ(reminders().size(), 1u);
  EXPECT_NE(ref(first), "{}");
}

// Without the table the listing query fails. The chase line must come first on stderr, and the
// database's own message must survive in it.
TEST_F(ChaseOverdue, AListingFailureIsLoggedAndChasesNothing) {
  testing::exec(*db_, "DROP TABLE open_loops");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chase(kTuesdayNoon), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[commitments] chase: ")) << err;
  EXPECT_NE(err.find("open_loops"), std::string::npos) << err;
}

}  // namespace
}  // namespace orv::commitments
