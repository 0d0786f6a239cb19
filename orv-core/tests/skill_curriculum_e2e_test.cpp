// `skill curriculum` through the built orv-core in a project folder: the
// report of an empty project, the notice of --enqueue without the autorun
// switch, and an opted-in run against the loopback chat gateway that records
// a 500 on the task and leaves it pending.
#include <gtest/gtest.h>

#include <string>

#include "db/core_path.h"
#include "db/database.h"
#include "project/root.h"
#include "skill_curriculum/curriculum_data.h"
#include "support/chat_gateway_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

class CurriculumCommand : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("memory.toml", ""); }
  RunResult curriculum(std::vector<std::string> flags, bool autorun = false) {
    flags.insert(flags.begin(), {"skill", "curriculum"});
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORV_MEMORY_ROOT", dir_.path().string());
    o.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    o.env.emplace_back("ORV_GATEWAY_URL", gateway_.base_url());
    // The variable is added only on request, because its absence is what the notice test depends
    // on.
    if (autorun) o.env.emplace_back("ORV_SKILL_CURRICULUM_AUTORUN", "1");
    return run_orv(flags, o);
  }
  TempDir dir_;
  ChatGatewayStandin gateway_;
};

constexpr const char* kEmptyReport =
    "Mined 0 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"
    "0 new practice task(s) queued.\n"
    "Pending practice queue: 0 task(s).\n";

TEST_F(CurriculumCommand, EmptyProjectAndTheEnqueueNotice) {
  const RunResult plain = curriculum({});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, kEmptyReport);

  // Asking to enqueue without the switch is no error: the exit code stays 0, the report is the
  // same and one notice is added.
  const RunResult gated = curriculum({"--enqueue"});
  EXPECT_EQ(gated.code, 0) << gated.err;
  EXPECT_EQ(gated.out, std::string(kEmptyReport) +
                           "(enqueue requested but ORV_SKILL_CURRICULUM_AUTORUN is not set \u2014 practice "
                           "tasks stay PENDING.)\n");
  EXPECT_TRUE(gateway_.requests("/chat/heartbeat").empty());
}

TEST_F(CurriculumCommand, AGateway500LeavesTheTaskPending) {
  ASSERT_EQ(curriculum({}).code, 0);  // lays out orv-core.db
  {
    auto db = db::Database::new_(db::core_db_path(dir_.path()).string());
    ASSERT_TRUE(db) << db.error().chain();
    // A queued gap is written directly, since the empty project offers no prompts to mine one
    // from.
    ASSERT_TRUE(skill_curriculum::insert_practice_gap(**db, "h1", "weekly report", "[curriculum] send it", 2));
  }
  // This scripted answer is the one the opted-in run receives for the queued task.
  gateway_.script("/chat/heartbeat", {ChatAnswer::json(R"({"error":"down"})", 500)});
  const RunResult run = curriculum({"--enqueue"}, true);
  // A failed task is reported in the output and does not turn the whole run into a failure.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("  \u2717 failed (stays pending): weekly report \u2014 gateway returned 500 Internal "
                         "Server Error: {\"error\":\"down\"}\n"),
            std::string::npos)
      << run.out;
  auto db = db::Database::new_(db::core_db_path(dir_.path()).string());
  ASSERT_TRUE(db);
  // The task keeps its pending status, and the row stores the same message as the printed line,
  // behind 'error: '.
  EXPECT_EQ(one(**db, "SELECT status || '|' || last_outcome FROM skill_practice_queue"),
            "pending|error: gateway returned 500 Internal Server Error: {\"error\":\"down\"}");
}

}  // namespace
}  // namespace orv::testing
