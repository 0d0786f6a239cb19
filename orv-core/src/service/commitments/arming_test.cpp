#include "commitments/arming.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commitments/clock.h"
#include "commitments/due.h"
#include "scheduler/schedule_text.h"
#include "sqlite/sqlite.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"

namespace orv::commitments {
namespace {

using namespace std::chrono;
using testing::one;
using testing::texts;

user_time::UtcDateTime whole_second_now() {
  return time_point_cast<seconds>(system_clock::now());
}

class ArmReminder : public testing::CoreDbTest {
 protected:
  // name|schedule text|payload_type|payload|one_shot|enabled|timezone|next_run_at
  std::vector<std::string> tasks() {
    return texts(*db_,
                 "SELECT name || '|' || schedule_type || ' ' || schedule || '|' || "
                 "payload_type || '|' || payload || '|' || one_shot || '|' || enabled || '|' || "
                 "ifnull(timezone, 'NULL') || '|' || next_run_at FROM scheduled_tasks "
                 "WHERE name LIKE 'commitment:%' ORDER BY id");
  }
};

TEST_F(ArmReminder, ADatedLoopGetsItsOneShotTask) {
  auto armed = arm_reminder(*db_, 41, "2031-06-10 16:00:00");
  ASSERT_TRUE(armed) << armed.error().chain();
  EXPECT_EQ(*armed, Armed::kArmed);
  EXPECT_EQ(tasks(), std::vector<std::string>{
                         "commitment:41|at 2031-06-10 16:00:00|commitment|{\"loop_id\":41}|1|1|"
                         "UTC|2031-06-10T16:00:00.000Z"});
}

TEST_F(ArmReminder, FiresNoSoonerThanAMinuteAfterArming) {
  const auto now = whole_second_now();
  ScopedClock clock(now);
  // Due in 30 s, and overdue by a day: both fire a minute from the arming.
  const auto soon = fmt_instant(now + seconds(30));
  const auto late = fmt_instant(now - hours(24));
  ASSERT_EQ(arm_reminder(*db_, 1, soon).value_or(Armed::kNothing), Armed::kArmed);
  ASSERT_EQ(arm_reminder(*db_, 2, late).value_or(Armed::kNothing), Armed::kArmed);
  const std::string fire = fmt_instant(now + seconds(60));
  EXPECT_EQ(one(*db_, "SELECT schedule_type || ' ' || schedule FROM scheduled_tasks WHERE name = 'commitment:1'"),
            "at " + fire);
  EXPECT_EQ(one(*db_, "SELECT schedule_type || ' ' || schedule FROM scheduled_tasks WHERE name = 'commitment:2'"),
            "at " + fire);
  EXPECT_EQ(one(*db_, "SELECT next_run_at FROM scheduled_tasks WHERE name = 'commitment:1'"),
            scheduler::instant_text(now + seconds(60)));
  // Due in 61 s: its own instant.
  const auto later = fmt_instant(now + seconds(61));
  ASSERT_EQ(arm_reminder(*db_, 3, later).value_or(Armed::kNothing), Armed::kArmed);
  EXPECT_EQ(one(*db_, "SELECT schedule_type || ' ' || schedule FROM scheduled_tasks WHERE name = 'commitment:3'"),
            "at " + later);
}

TEST_F(ArmReminder, AnEnabledTaskOfTheNameArmsNothing) {
  ASSERT_TRUE(arm_reminder(*db_, 5, "2031-06-10 16:00:00"));
  auto again = arm_reminder(*db_, 5, "2031-06-11 16:00:00");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, Armed::kNothing);
  EXPECT_EQ(one(*db_, "SELECT count(*) || ' ' || min(schedule_type || ' ' || schedule) FROM scheduled_tasks"),
            "1 at 2031-06-10 16:00:00");
  // Once that task is no longer enabled, the loop arms again.
  testing::exec(*db_, "UPDATE scheduled_tasks SET enabled = 0");
  EXPECT_EQ(arm_reminder(*db_, 5, "2031-06-11 16:00:00").value_or(Armed::kNothing),
            Armed::kArmed);
}

TEST_F(ArmReminder, NothingDueArmsNothing) {
  auto armed = arm_reminder(*db_, 5, std::nullopt);
  ASSERT_TRUE(armed);
  EXPECT_EQ(*armed, Armed::kNothing);
  EXPECT_TRUE(tasks().empty());
}

TEST_F(ArmReminder, Errors) {
  for (const char* due : {"2031-06-10T16:00:00Z", "2031-06-10 16:00", "tomorrow", ""}) {
    auto armed = arm_reminder(*db_, 5, due);
    ASSERT_FALSE(armed) << due;
    EXPECT_EQ(armed.error().chain(), std::string("due_at ") + due + " is not naive UTC");
  }
  EXPECT_TRUE(tasks().empty());

  testing::exec(*db_, "DROP TABLE scheduled_tasks");
  auto armed = arm_reminder(*db_, 12, "2031-06-10 16:00:00");
  ASSERT_FALSE(armed);
  EXPECT_TRUE(armed.error().message().starts_with("arm commitment:12: "))
      << armed.error().message();
  EXPECT_NE(armed.error().message().find("scheduled_tasks"), std::string::npos)
      << armed.error().message();
}

TEST_F(ArmReminder, OnTheCallersTransactionStaysOrGoesWithIt) {
  const auto step = [&](std::int64_t id, const char* end) {
    return db_->with([&](sqlite::Connection& c) -> Result<Armed> {
      EXPECT_TRUE(c.execute_batch("BEGIN IMMEDIATE"));
      auto armed = arm_reminder_on(c, id, "2031-06-10 16:00:00");
      EXPECT_TRUE(c.execute_batch(end));
      return armed;
    });
  };
  EXPECT_EQ(step(7, "ROLLBACK").value_or(Armed::kNothing), Armed::kArmed);
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(step(8, "COMMIT").value_or(Armed::kNothing), Armed::kArmed);
  EXPECT_EQ(texts(*db_, "SELECT name FROM scheduled_tasks"),
            std::vector<std::string>{"commitment:8"});
  EXPECT_EQ(step(8, "COMMIT").value_or(Armed::kArmed), Armed::kNothing);
}

}  // namespace
}  // namespace orv::commitments
