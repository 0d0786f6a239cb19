// The miner's pure rules (leader clustering and the topic variables of a
// recurring intent) and its early exits over a real core file: no gateway
// file, nothing that recurs, and the wrapper count on standard error.
#include "skill_proposer/mining.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/gateway_trajectories.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

using json = nlohmann::json;
using Vec = std::optional<std::vector<float>>;
using Positions = std::vector<std::size_t>;

// --- Clustering ---

// A unit vector at `degrees` from the x axis: cosines between two are the
// cosine of their angle.
Vec at(double degrees) {
  // std::cos takes radians, so 180 degrees becomes pi.
  const double r = degrees * 3.14159265358979323846 / 180.0;
  // Narrowing to float costs far less than the 0.0008 and 0.0032 by which the two borderline cases
  // miss 0.65, so rounding cannot flip them.
  return std::vector<float>{static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))};
}

// Each case lists asks by position and the positions of the winning cluster. An ask is compared
// with the first member of a cluster, not with its latest: for 0°, 35° and 55° the last pair is
// 20° apart (cosine 0.94), yet 55° from the leader gives 0.57, below 0.65, so the third ask starts
// its own cluster and {0, 1} wins. The tie cases pin down two opposite rules: an ask as similar to
// two leaders joins the older cluster, while of two equally large clusters the newer one wins.
TEST(RecurringCluster, LeadersThresholdTiesAndTheWinner) {
  struct Case {
    const char* what;
    std::vector<Vec> vectors;
    std::size_t min_members;
    // Null means that no cluster qualified, which differs from an empty list of positions.
    std::optional<Positions> members;
  };
  // cos 49.4° ≈ 0.6508 and cos 49.7° ≈ 0.6468 sit either side of 0.65.
  const std::vector<Case> cases = {
      {"similar asks join the first one's cluster", {at(0), at(10), at(20)}, 2, Positions{0, 1, 2}},
      {"the leader never moves: 20° from the second ask but 55° from the first",
       {at(0), at(35), at(55)}, 2, Positions{0, 1}},
      {"just above 0.65 joins", {at(0), at(49.4)}, 2, Positions{0, 1}},
      {"just below 0.65 starts a cluster", {at(0), at(49.7)}, 2, std::nullopt},
      {"as similar to two leaders: the older cluster",
       {std::vector<float>{1, 0}, std::vector<float>{0, 1}, std::vector<float>{1, 1}}, 2, Positions{0, 2}},
      {"equal sizes: the cluster created last", {at(0), at(90), at(5), at(95)}, 2, Positions{1, 3}},
      {"the larger one wins over a later one", {at(0), at(90), at(5), at(95), at(10)}, 2, Positions{0, 2, 4}},
      {"an ask without a vector joins none, positions keep counting",
       {at(0), std::nullopt, at(5)}, 2, Positions{0, 2}},
      {"a vector of another length is never compared",
       {at(0), std::vector<float>{1, 0, 0}, at(1)}, 2, Positions{0, 2}},
      {"a zero vector is no candidate", {std::vector<float>{0, 0}, std::vector<float>{0, 0}}, 2, std::nullopt},
      {"too few members", {at(0), at(90)}, 2, std::nullopt},
      {"min_members 0: one ask qualifies", {at(0)}, 0, Positions{0}},
      {"min_members 0 and no ask", {}, 0, std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and `what` names the
  // one that failed.
  for (const Case& c : cases) EXPECT_EQ(recurring_cluster(c.vectors, c.min_members), c.members) << c.what;
}

// --- Topic variables ---

TrajectoryStep step(std::string server, std::string tool, json args, bool ok = true) {
  // nlohmann reads a braced list of pairs that start with a string as an object, so {{"query",
  // "a"}} arrives as {"query":"a"}. A real array has to be spelled json::array. `ok` defaults to
  // true, so only the failed-step cases need to mention it.
  return TrajectoryStep{std::move(server), std::move(tool), std::move(args), ok};
}

// Each inner vector is one run of the same intent, and an argument is a topic when its text
// differs between runs. Query-like names push out the rest: with "channel" and "query" both
// varying only "query" is returned. Without such a name a single argument is taken, so "channel"
// comes back and "limit" does not. Names sort by byte, which puts "Topic" before "q".
TEST(TopicVariables, VaryingTextsSortedQueriesFirstElseTheFirstAlone) {
  using Runs = std::vector<std::vector<TrajectoryStep>>;
  using Vars = std::vector<SlotArgument>;
  struct Case {
    const char* what;
    Runs runs;
    Vars vars;
  };
  const std::vector<Case> cases = {
      {"channel and query vary: only query",
       {{step("chat", "search_messages", {{"channel", "ops"}, {"query", "deploy failed"}})},
        {step("chat", "search_messages", {{"channel", "dev"}, {"query", "flaky test"}})}},
       {{"chat", "search_messages", "query"}}},
      {"channel and limit vary: channel, the first in sorted order",
       {{step("chat", "list_events", {{"limit", "10"}, {"channel", "ops"}})},
        {step("chat", "list_events", {{"limit", "20"}, {"channel", "dev"}})}},
       {{"chat", "list_events", "channel"}}},
      {"every query-like name passes, sorted by server, tool, argument",
       {{step("zz", "find", {{"Query", "a b"}}), step("aa", "look", {{"q", "x y"}, {"Topic", "one"}})},
        {step("zz", "find", {{"Query", "c d"}}), step("aa", "look", {{"q", "z w"}, {"Topic", "two"}})}},
       {{"aa", "look", "Topic"}, {"aa", "look", "q"}, {"zz", "find", "Query"}}},
      {"dates, placeholders, identifiers and empty texts never vary",
       {{step("cal", "list_events",
               {{"day", "2025-03-01"}, {"from", "2025-03-01T00:00:00Z"}, {"who", "{{SLOT_TO}}"},
                {"thread", "msg_0a1b2c3d4e"}, {"note", ""}})},
        {step("cal", "list_events",
               {{"day", "2025-03-02"}, {"from", "2025-03-02T08:15:00Z"}, {"who", "{{TOPIC}}"},
                {"thread", "msg_9f8e7d6c5b"}, {"note", "x"}})}},
       {}},
      {"numbers, booleans, arrays and objects never vary",
       {{step("s", "t", {{"n", 5}, {"b", true}, {"a", json::array({"x"})}, {"o", {{"k", "x"}}}})},
        {step("s", "t", {{"n", 6}, {"b", false}, {"a", json::array({"y"})}, {"o", {{"k", "y"}}}})}},
       {}},
      {"failed steps and non-MCP servers count for nothing",
       {{step("s", "t", {{"query", "a"}}, false), step("cli", "t", {{"query", "a"}}),
         step("shell", "t", {{"query", "a"}}), step("gateway", "t", {{"query", "a"}}), step("", "t", {{"query", "a"}})},
        {step("s", "t", {{"query", "b"}}, false), step("cli", "t", {{"query", "b"}}),
         step("shell", "t", {{"query", "b"}}), step("gateway", "t", {{"query", "b"}}), step("", "t", {{"query", "b"}})}},
       {}},
      {"the same value every time does not vary; one differing run is enough",
       {{step("s", "t", {{"query", "same"}})}, {step("s", "t", {{"query", "same"}})}, {step("s", "t", {{"query", "other"}})}},
       {{"s", "t", "query"}}},
      {"a single run has nothing that varies", {{step("s", "t", {{"query", "a"}})}}, {}},
      {"args that are no object", {{step("s", "t", json::array({"a"}))}, {step("s", "t", json::array({"b"}))}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_variables(c.runs), c.vars) << c.what;
}

// --- The run's early exits ---

class MineSkills : public orv::testing::CoreDbTest {
 protected:
  // The base fixture has to run first because dir_ and db_ come from it, and the macro leaves
  // SetUp if that step failed. Both roots then point into the test's own directory, which is where
  // the miner looks for gateway.db. DEBUG is cleared so that a value from the surrounding shell
  // cannot add the wrapper line to standard error.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    dir_.write("memory.toml", "");
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("DEBUG", nullptr);
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
  }
  // The embedder is installed through free functions and not held by the fixture, so without this
  // reset a scripted one would carry over into the next test.
  void TearDown() override { orv::testing::reset_embedder(); }
  // Default options mean four steps and two occurrences, as the expected reports show. The text
  // goes into `report`, which a test clears before it mines a second time.
  Status mine(std::string& report, MiningOptions options = {}) {
    return mine_skills(*db_, options, skills_registry::buffer_sink(report));
  }
  // Needs gateway_ to be set. The step count is stored as given, independent of steps_json, which
  // holds a single step whatever the count says.
  std::int64_t ask(const std::string& text, std::int64_t steps = 4,
                   std::string conversation = "web:c1") {
    orv::testing::TrajectoryRow row;
    row.conversation_id = std::move(conversation);
    row.prompt_excerpt = text;
    row.steps_json = R"([{"server":"fx","tool":"list_events","args":{}}])";
    row.steps_shape_hash = "h1";
    row.step_count = steps;
    row.outcome = "success";
    return orv::testing::add_trajectory(gateway_, row);
  }
  orv::testing::EnvGuard env_;
  // Empty until a test creates the file. SetUp leaves that to the tests because one of them
  // requires that no gateway file exists.
  std::filesystem::path gateway_;
};

// A missing gateway file is a normal outcome, so the run succeeds with a message. Checking the
// parent directory as well shows that looking for the file leaves nothing behind on disk.
TEST_F(MineSkills, WithoutAGatewayFileOnlySaysSoAndCreatesNothing) {
  std::string report;
  ASSERT_TRUE(mine(report));
  const auto path = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
  EXPECT_EQ(report, "No gateway.db at " + path.string() + " — no trajectories to mine.\n");
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(MineSkills, NothingThatRecursNamesTheOptions) {
  gateway_ = orv::testing::make_trajectory_gateway(dir_.path());
  // The two vectors are at right angles, cosine 0, so each ask forms a cluster of one and neither
  // reaches the required two.
  orv::testing::use_scripted_embedder({{"show my calendar events for tomorrow", {1, 0}},
                                       {"post the weekly status report please", {0, 1}}},
                                      2);
  ask("show my calendar events for tomorrow");
  ask("post the weekly status report please");
  std::string report;
  ASSERT_TRUE(mine(report));
  EXPECT_EQ(report, "No skill-worthy recurring intent (min_steps=4, min_recurrence=2).\n");

  // The same two asks are too short for a higher minimum, and a recurrence
  // above the number of kept asks ends before any embedding.
  report.clear();
  ASSERT_TRUE(mine(report, {.dry_run = true, .min_steps = 5, .min_recurrence = 3}));
  EXPECT_EQ(report, "No skill-worthy recurring intent (min_steps=5, min_recurrence=3).\n");
}

// The two asks have identical text and would form a cluster of two if they had vectors. Equal text
// alone is therefore no recurrence.
TEST_F(MineSkills, WithoutAModelEveryAskIsSkipped) {
  gateway_ = orv::testing::make_trajectory_gateway(dir_.path());
  orv::testing::use_no_embedding_model();
  ask("show my calendar events for tomorrow");
  ask("show my calendar events for tomorrow");
  std::string report;
  ASSERT_TRUE(mine(report));
  EXPECT_EQ(report, "No skill-worthy recurring intent (min_steps=4, min_recurrence=2).\n");
}

// Four of the first five asks are dropped: one tagged after leading spaces, one with a bracketed
// prefix, one from a "cli:" conversation and one short follow-up. The third has the same text as
// the fifth, so its conversation id alone decides. Only the fifth is kept.
TEST_F(MineSkills, WrapperAsksAreCountedOnStandardErrorUnderDebug) {
  gateway_ = orv::testing::make_trajectory_gateway(dir_.path());
  orv::testing::use_no_embedding_model();
  ask("  <system>show my calendar events</system>");
  ask("[ORV note] show my calendar events");
  ask("show my calendar events for tomorrow", 4, "cli:local");
  ask("ok do it now");
  ask("show my calendar events for tomorrow");
  // No steps: dropped earlier and not counted.
  orv::testing::TrajectoryRow empty;
  // This text starts with "<" and the count of 9 passes the minimum, so the row would raise the
  // total to 5 if wrappers were counted before the steps are parsed.
  empty.prompt_excerpt = "<wrapper without steps>";
  empty.steps_json = "not json";
  empty.steps_shape_hash = "h0";
  empty.step_count = 9;
  empty.outcome = "success";
  orv::testing::add_trajectory(gateway_, empty);

  // "0" still prints the line: a set DEBUG counts whatever its number. The cast is needed because
  // a bare nullptr and a string literal give the loop's list no common type.
  for (const char* debug : {static_cast<const char*>(nullptr), "0"}) {
    env_.set("DEBUG", debug);
    std::string report;
    ::testing::internal::CaptureStderr();
    // With a minimum of one, the single kept ask is not turned away for its number. It still forms
    // no cluster, since there is no embedding model.
    ASSERT_TRUE(mine(report, {.min_recurrence = 1}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, debug ? "[skill-propose] dropped 4 wrapper trajectories (not user intents)\n" : "");
    EXPECT_EQ(report, "No skill-worthy recurring intent (min_steps=4, min_recurrence=1).\n");
  }
}

TEST_F(MineSkills, ARowTheMinerCannotReadEndsTheRun) {
  gateway_ = orv::testing::make_trajectory_gateway(dir_.path());
  orv::testing::TrajectoryRow row;
  row.prompt_excerpt = "show my calendar events for tomorrow";
  row.steps_json = R"([{"server":"fx","tool":"list_events"}])";
  row.steps_shape_hash = std::nullopt;  // NULL
  row.step_count = 4;
  row.outcome = "success";
  orv::testing::add_trajectory(gateway_, row);
  std::string report;
  EXPECT_FALSE(mine(report));
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace orv::skill_proposer
