// The command kind with the built orv-core as its child: a stored SQL
// payload runs through the real `brain`, whose headless guard accepts the
// scheduler's internal mark; a planned SQL text never reaches it.
#include <gtest/gtest.h>

#include <chrono>

#include "scheduler/kinds.h"
#include "support/kind_run_fixture.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"

namespace orv {
namespace {

class SchedulerKindsE2E : public testing::KindRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    for (const char* name : {"CLAUDE", "CLAUDECODE", "ORV_INTERNAL", "ORV_ALLOW_HEADLESS_BRAIN"})
      env_.set(name, nullptr);
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    // The child's own guard counts every orv-core of the machine, and the
    // suite runs many at once.
    env_.set("ORV_MAX_PROCESSES", "100000");
  }
  testing::EnvGuard env_;
};

TEST_F(SchedulerKindsE2E, StoredSqlPayloadRunsThroughBrain) {
  auto ctx = task("sql", "query", "select 1");
  ctx.exe = testing::orv_core_binary();
  ctx.time_limit_secs = 60;
  scheduler::run_command_task(ctx);
  EXPECT_EQ(run("status"), "did_the_job") << run("reason");
  EXPECT_EQ(run("meta"), R"({"spawned":true})");
}

TEST_F(SchedulerKindsE2E, PlannedSqlNeverReachesBrain) {
  auto ctx = task("auto", "query", "qo 'autonomous run'");
  ctx.exe = testing::orv_core_binary();
  ctx.autonomous = true;
  ctx.payload = "DELETE FROM scheduled_tasks";
  scheduler::run_command_task(ctx);
  EXPECT_EQ(run("reason"), "SQL statements are not run by the scheduler");
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM scheduled_tasks"), "1");
}

}  // namespace
}  // namespace orv
