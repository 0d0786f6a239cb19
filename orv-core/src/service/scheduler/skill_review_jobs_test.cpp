// The scheduler's two skill-review jobs over a real core file: a due
// "skill optimize-routing" task runs in-process, is recorded under its
// kind, and keeps the last line of the report as its output; the
// auto-promote job the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/tick.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::scheduler {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Drives scheduler ticks over a test database, with the environment settings fixed and the counts
// of running instances and sessions held at zero, so the host's own processes do not enter into
// it. Both tests seed one skill, insert one task, tick once, and compare the run row and log
// message that result. The task helper returns the new id as text, ready to be spliced into the
// expected strings.
class SkillReviewJobs : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("ORV_TZ", "Europe/London");
    for (const char* name : {"DEBUG", "ORV_SCHEDULER_MAX_RUNS_PER_DAY", "ORV_MAX_PROCESSES",
                             "ORV_SCHEDULER_TASK_TIMEOUT_SECS"})
      env_.set(name, nullptr);
    env_.set("ORV_SCHEDULER_USE_PLANNING", "0");
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
    seams_.running_instances = [] { return 0u; };
    seams_.assistant_sessions = [] { return 0u; };
  }
  std::string task(std::string_view name, std::string_view payload) {
    exec(*db_, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload_type, payload) VALUES ('" +
                   std::string(name) + "', '1d', 'every', 'query', '" + std::string(payload) + "')");
    return one(*db_, "SELECT max(id) FROM scheduled_tasks");
  }
  void tick_once() {
    // The path given for the program is one the test never creates, so a job that tried to start
    // it as a child would not succeed.
    auto ran = tick(*db_, dir_.path(), dir_.path() / "no-such-program", seams_);
    ASSERT_TRUE(ran) << ran.error().chain();
    // The tick must report 1, matching the single task each test inserts.
    EXPECT_EQ(*ran, 1u);
  }
  orv::testing::EnvGuard env_;
  TickSeams seams_;
};

TEST_F(SkillReviewJobs, OptimizeRoutingRunsInProcessUnderItsKind) {
  exec(*db_, "INSERT INTO skills_registry (name, file_path, origin) VALUES ('auto-x', 'x/SKILL.md', 'autonomous')");
  const std::string id = task("skill-optimizer", "skill optimize-routing");
  tick_once();
  const std::string meta = "{\"in_process\":true,\"kind\":\"skill-optimize-routing\"}";
  // Joining NULL with || gives NULL in SQL, so ifnull keeps the id and status readable in a
  // failure message when meta is missing.
  EXPECT_EQ(texts(*db_, "SELECT task_id || '|' || status || '|' || ifnull(meta, '') FROM scheduled_task_runs"),
            (Strings{id + "|did_the_job|" + meta}));
  EXPECT_EQ(texts(*db_, "SELECT message FROM work_logs"),
            (Strings{"[scheduler] Ran task \"skill-optimizer\" (task_id:" + id +
                     "): ok: No autonomous skill trigger rows to optimize (1 autonomous skill(s) have no active "
                     "triggers yet)."}));
}

TEST_F(SkillReviewJobs, AutoPromoteKeepsTheReportsLastLine) {
  // The one autonomous draft is counted but not promoted, which gives the "0/1" in the message
  // below.
  exec(*db_, "INSERT INTO skills_registry (name, file_path, origin, lifecycle_state, provenance) VALUES "
             "('auto-p', 'p/SKILL.md', 'autonomous', 'draft', '{\"curriculum\":true}')");
  const std::string id = task("skill-auto-promoter", "skill auto-promote");
  tick_once();
  EXPECT_EQ(one(*db_, "SELECT status || '|' || meta FROM scheduled_task_runs"),
            "did_the_job|{\"in_process\":true,\"kind\":\"skill-auto-promote\"}");
  EXPECT_EQ(one(*db_, "SELECT message FROM work_logs"),
            "[scheduler] Ran task \"skill-auto-promoter\" (task_id:" + id +
                "): ok: 0/1 autonomous draft(s) auto-promoted.");
}

}  // namespace
}  // namespace orv::scheduler
