// The planning step against the loopback LLM stand-in: the switch, the
// provider and plan-file failures, the prompt it sends, and the reading of
// the answer.
#include "scheduler/planning.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scheduler/tick.h"
#include "support/kind_run_fixture.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

TEST(UsePlanning, OnlyThreeWordsTurnItOff) {
  testing::EnvGuard env;
  const std::pair<const char*, bool> cases[] = {{"false", false}, {"no", false}, {"0", false},
                                                {"False", true},  {"off", true}, {"", true}};
  for (const auto& [value, on] : cases) {
    env.set("ORV_SCHEDULER_USE_PLANNING", value);
    EXPECT_EQ(use_planning(), on) << value;
  }
  env.set("ORV_SCHEDULER_USE_PLANNING", nullptr);
  EXPECT_TRUE(use_planning());
}

TEST(PresenceChars, Clamped) {
  testing::EnvGuard env;
  // Covers values below, on and above the limits, text that is no number, and a leading plus sign,
  // which is accepted.
  const std::pair<const char*, std::size_t> cases[] = {{"100", 500}, {"500", 500}, {"20000", 8000},
                                                       {"8000", 8000}, {"abc", 2500}, {"+900", 900}};
  for (const auto& [value, want] : cases) {
    env.set("ORV_PLANNER_PRESENCE_CHARS", value);
    EXPECT_EQ(planner_presence_chars(), want) << value;
  }
}

TEST(PlanReply, Lines) {
  auto two = read_plan_reply("TASK: write the tests\r\nSCHEDULE: qo 'autonomous continue' in 2h\n");
  EXPECT_EQ(two.task, "write the tests");
  EXPECT_EQ(two.schedule, "in 2h");
  // The prefix alone leaves nothing to schedule, so the field stays unset rather than becoming an
  // empty string.
  EXPECT_FALSE(read_plan_reply("SCHEDULE: qo 'autonomous continue'").schedule);
  EXPECT_EQ(read_plan_reply("SCHEDULE: qo \"self improve\" in 5m").schedule, "in 5m");
  EXPECT_EQ(read_plan_reply("TASK: a\nTASK: b").task, "b");
  EXPECT_FALSE(read_plan_reply("TASK:   ").task) << "a blank task is no task";
  EXPECT_FALSE(read_plan_reply("task: lower\nNothing").task);
  // Pins the prompt's exact byte length, so any edit to its wording has to update this number too.
  EXPECT_EQ(planner_system_prompt().size(), 165u);
}

class Planning : public testing::KindRunTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function only returns from that function; this macro also
    // stops the setup here.
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    testing::use_llm_standin(env_, llm_, dir_.path());
    // Both plan paths are cleared so that values from the surrounding environment can't reach a
    // test; Failures relies on this for its missing-path case.
    env_.set("ORV_SELF_IMPROVE_PLAN_PATH", nullptr);
    env_.set("ORV_AUTONOMOUS_PLAN_PATH", nullptr);
  }
  testing::EnvGuard env_;
  testing::LlmStandin llm_;
};

TEST_F(Planning, AsksWithThePlanAndReadsTheAnswer) {
  dir_.write("plan.md", "1. build it\n2. test it\n");
  // The blanks around the name check that the path is trimmed before it is joined to the root.
  env_.set("ORV_AUTONOMOUS_PLAN_PATH", " plan.md ");
  llm_.queue(testing::anthropic_text("TASK: write the tests\nSCHEDULE: qo 'autonomous continue' in 2h"));
  auto step = plan_next_task(dir_.path(), *db_, nullptr, "qo 'autonomous run'");
  ASSERT_TRUE(step) << step.error().chain();
  EXPECT_EQ(step->task, "write the tests");
  EXPECT_EQ(step->schedule, "in 2h");
  auto sent = llm_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string body = sent[0].body;
  // The body is raw JSON, so line feeds appear as a backslash and an n. Three follow "test it":
  // the plan's own last one and the two that separate the parts.
  EXPECT_NE(body.find("## Plan\\n1. build it\\n2. test it\\n\\n\\n## Recent memory\\n"), std::string::npos) << body;
  EXPECT_NE(body.find("What is the ONE next task? Output: TASK: <description>. Optional: SCHEDULE: qo "
                      "'autonomous continue' in 4h (or every 4h)."),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("You are orv's planner."), std::string::npos);
}

TEST_F(Planning, SelfImproveUsesItsHintWithTheAutonomousPlan) {
  dir_.write("plan.md", "p");
  // An absolute path, which takes the place of the root when joined. Only the autonomous path is
  // set, so the self-improve payload has to fall back to it.
  env_.set("ORV_AUTONOMOUS_PLAN_PATH", (dir_.path() / "plan.md").c_str());
  llm_.queue(testing::anthropic_text("nothing useful"));
  // The mixed case checks that the payload is lowered before it is searched for "self improve".
  auto step = plan_next_task(dir_.path(), *db_, nullptr, "qo 'Self Improve'");
  ASSERT_TRUE(step) << step.error().chain();
  EXPECT_FALSE(step->task);
  EXPECT_NE(llm_.requests().at(0).body.find("SCHEDULE: qo 'self improve' in 10m (or in 5m)."), std::string::npos);
}

// Walks through the checks in the order plan_next_task makes them; each step repairs the previous
// cause so that the next one shows.
TEST_F(Planning, Failures) {
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic");
  auto heuristic = plan_next_task(dir_.path(), *db_, nullptr, "autonomous");
  ASSERT_FALSE(heuristic);
  EXPECT_EQ(heuristic.error().message(),
            "Planning step requires extraction.provider or ORV_MEMORY_EXTRACTION_PROVIDER (anthropic, ollama, "
            "claude, or script)");
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  auto no_path = plan_next_task(dir_.path(), *db_, nullptr, "autonomous");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error().message(),
            "ORV_AUTONOMOUS_PLAN_PATH not set in .env (for self-improve set ORV_SELF_IMPROVE_PLAN_PATH or "
            "ORV_AUTONOMOUS_PLAN_PATH)");
  env_.set("ORV_AUTONOMOUS_PLAN_PATH", "missing.md");
  auto missing = plan_next_task(dir_.path(), *db_, nullptr, "autonomous");
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix, since the rest of the message is the read error's
  // own text.
  EXPECT_EQ(missing.error().message().rfind("plan file " + (dir_.path() / "missing.md").string() + ": ", 0), 0u)
      << missing.error().message();
  EXPECT_TRUE(llm_.requests().empty());
}

// Through the tick: an approved autonomous task that is due, a fixture
// program for the child, the planner's answer from the stand-in.
class PlannedTick : public Planning {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Planning::SetUp());
    dir_.write(".orv/autonomous_approved", "");
    dir_.write("plan.md", "the plan");
    env_.set("ORV_AUTONOMOUS_PLAN_PATH", "plan.md");
    // Unset means planning is on, so these tests run with the default.
    env_.set("ORV_SCHEDULER_USE_PLANNING", nullptr);
    // The script writes its second argument to the file "ran". printf adds no line feed, so the
    // tests can compare the text exactly.
    exe_ = script("orv", "printf '%s' \"$2\" > '" + (dir_.path() / "ran").string() + "'");
    task("auto", "query", "qo 'autonomous run'");
    // A date far in the past makes the task due at the first tick.
    testing::exec(*db_, "UPDATE scheduled_tasks SET next_run_at = '2000-01-01T00:00:00.000Z'");
  }
  // A missing file leaves the stream in a failed state, which gives "<no child>"; a child started
  // with an empty text would give an empty string instead.
  std::string ran() {
    std::ifstream in(dir_.path() / "ran");
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<no child>";
  }
  std::filesystem::path exe_;
};

TEST_F(PlannedTick, RunsThePlannedTextAndAddsOneFollowUp) {
  llm_.queue(testing::anthropic_text("TASK: write the tests\nSCHEDULE: qo 'autonomous continue' in 2h"));
  auto handled = tick(*db_, dir_.path(), exe_);
  ASSERT_TRUE(handled) << handled.error().chain();
  EXPECT_EQ(*handled, 1u);
  EXPECT_EQ(ran(), "write the tests");
  // group_concat joins all matching rows, so a second follow-up would show up as an extra entry
  // and fail the comparison. The expected row has the bare payload without "in 2h" and is marked
  // as one-shot.
  EXPECT_EQ(testing::one(*db_, "SELECT group_concat(payload || '|' || one_shot) FROM scheduled_tasks "
                               "WHERE name = 'autonomous-continue'"),
            "qo 'autonomous continue'|1");
}

TEST_F(PlannedTick, HeuristicProviderRunsTheStoredPayload) {
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic");
  ASSERT_TRUE(tick(*db_, dir_.path(), exe_));
  // The planning step fails for this provider, and the tick then runs the task's stored payload
  // instead of giving up.
  EXPECT_EQ(ran(), "qo 'autonomous run'");
  EXPECT_TRUE(llm_.requests().empty());
}

TEST_F(PlannedTick, PlannedSqlStartsNoChild) {
  llm_.queue(testing::anthropic_text("TASK: DELETE FROM x"));
  // The tick itself still succeeds; the refusal is recorded in the run's status and reason.
  ASSERT_TRUE(tick(*db_, dir_.path(), exe_));
  EXPECT_EQ(ran(), "<no child>");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "SQL statements are not run by the scheduler");
}

}  // namespace
}  // namespace orv::scheduler
