// The per-turn offer in process, for the reads that only the core file's
// own failures reach: a failed self-made listing fails the run, a failed
// offer history falls open to an offer.
#include "skill_proposer/offer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/core_db.h"
#include "support/gateway_trajectories.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

using json = nlohmann::json;

// Serves as both the turn's prompt and the stored intent, so the two match. It is pasted into an
// SQL literal below and must not contain a single quote.
constexpr std::string_view kAsk = "check my calendar events and search messages about the report";

class OfferForTurn : public orv::testing::CoreDbTest {
 protected:
  // Builds a turn that passes every check ahead of the skill list: a learnable reason, a real ask
  // and two distinct tools. The matching skill is a draft, which leads to paced_offer and not to a
  // tip.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    dir_.write("memory.toml", "");
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
    env_.set("ORV_SKILL_SIM_LEXICAL", "1");
    gateway_ = orv::testing::make_trajectory_gateway(dir_.path());
    orv::testing::TrajectoryRow row;
    row.prompt_excerpt = std::string(kAsk);
    row.steps_json =
        R"([{"server":"fx","tool":"list_events","args":{}},{"server":"fx","tool":"search_messages","args":{}}])";
    row.created_at = "2025-03-01 14:00:00";
    row.learnable_reason = "tool_use";
    turn_ = orv::testing::add_trajectory(gateway_, row);
    orv::testing::exec(*db_, "INSERT INTO skills_registry (name, description, file_path, lifecycle_state, origin, "
                             "provenance) VALUES ('auto-digest-1a', 'Digest', 'autonomous/auto-digest-1a/SKILL.md', "
                             "'draft', 'autonomous', '" + json{{"intent", kAsk}}.dump() + "')");
  }
  orv::testing::EnvGuard env_;
  std::filesystem::path gateway_;
  std::int64_t turn_ = 0;
};

// The table is dropped only after SetUp has filled it. The turn itself lives in the gateway file
// and still qualifies, so the listing is the first read to fail, and message() gives the outermost
// context.
TEST_F(OfferForTurn, AnUnreadableSkillListFailsTheRun) {
  orv::testing::exec(*db_, "DROP TABLE skills_registry");
  const auto answer = offer_for_turn(*db_, turn_);
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().message(), "list the self-made skills");
}

// Without the audit table the history reads as no offers and no decline, which paced_offer answers
// with a fresh offer. The trigger "digest" is "auto-digest-1a" without its prefix and last part.
TEST_F(OfferForTurn, AnUnreadableOfferHistoryOffersAgain) {
  orv::testing::exec(*db_, "DROP TABLE skill_audit_log");
  const auto answer = offer_for_turn(*db_, turn_);
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(*answer, json({{"description", "Digest"}, {"has_actions", false}, {"ids", {turn_}}, {"kind", "offer"},
                           {"reoffer", true}, {"skill", "auto-digest-1a"}, {"trigger", "digest"}}));
  // The turn is marked as used even though the history could not be read.
  EXPECT_EQ(orv::testing::trajectory_column(gateway_, turn_, "proposed_skill"), "auto-digest-1a");
}

}  // namespace
}  // namespace orv::skill_proposer
