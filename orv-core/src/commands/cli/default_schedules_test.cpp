// The contradiction schedule's count and the seed it guards, on a real core
// database.
#include "cli/default_schedules.h"

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::cli {
namespace {

class ContradictionSchedule : public testing::CoreDbTest {
 protected:
  testing::EnvGuard env_;
  void SetUp() override {
    env_.set("ORV_CONTRADICTION_SCAN_SCHEDULE", nullptr);
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
  }
};

TEST_F(ContradictionSchedule, ThePausedTaskCountsAndKeepsTheSeedAway) {
  EXPECT_EQ(contradiction_schedule_count(*db_), 0);
  seed_contradiction_scan_schedule(*db_);
  EXPECT_EQ(contradiction_schedule_count(*db_), 1);
  testing::exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'memory-contradictions'");
  seed_contradiction_scan_schedule(*db_);
  EXPECT_EQ(contradiction_schedule_count(*db_), 1);
}

TEST_F(ContradictionSchedule, AFailingCountIsTheErrorAndSeedsNothing) {
  testing::exec(*db_, "ALTER TABLE scheduled_tasks RENAME COLUMN name TO title");
  EXPECT_FALSE(contradiction_schedule_count(*db_));
  seed_contradiction_scan_schedule(*db_);
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM scheduled_tasks"), "0");
}

}  // namespace
}  // namespace orv::cli
