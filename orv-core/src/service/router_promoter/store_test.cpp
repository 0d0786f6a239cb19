// The promoter's store on a real orv-core.db: which accepted routes become
// candidates, the keyword a target's previews give, and the mapping written.
#include "router_promoter/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::router_promoter {
namespace {

using testing::exec;
using testing::one;
using testing::texts;

class PromoterStore : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_, "DELETE FROM router_log; DELETE FROM intent_mappings");
  }
  // One decision; `accepted` and `target` as SQL literals (NULL allowed).
  void log(const std::string& action, const std::string& target, const std::string& accepted,
           const std::string& preview = "'a prompt'") {
    exec(*db_,
         "INSERT INTO router_log (prompt_hash, context_hash, prompt_preview, decision_json, action, target, "
         "confidence, tier, source, accepted, ts) VALUES ('h', 'c', " +
             preview + ", '{}', '" + action + "', " + target + ", 80, 'llm', 'test', " + accepted + ", 0)");
  }
  void log_times(int times, const std::string& action, const std::string& target, const std::string& accepted) {
    for (int i = 0; i < times; ++i) log(action, target, accepted);
  }
};

TEST_F(PromoterStore, CandidatesNeedThreeAcceptedRoutingDecisions) {
  log_times(3, "tool", "'three::t'", "1");
  log_times(2, "tool", "'two::t'", "1");
  // Mixed actions add up; only intent, tool and skill count.
  log("intent", "'mixed::t'", "1");
  log("skill", "'mixed::t'", "1");
  log("tool", "'mixed::t'", "1");
  log_times(3, "chat", "'chat::t'", "1");
  log_times(3, "render_lens", "'lens::t'", "1");
  // Ignored and unknown outcomes do not count toward a target.
  log_times(2, "tool", "'half::t'", "1");
  log("tool", "'half::t'", "0");
  log("tool", "'half::t'", "NULL");
  log_times(3, "tool", "NULL", "1");

  auto found = promotion_candidates(*db_);
  ASSERT_TRUE(found) << found.error().chain();
  std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.target < b.target; });
  EXPECT_EQ(*found, (std::vector<PromotionCandidate>{{"mixed::t", 3}, {"three::t", 3}}));
}

TEST_F(PromoterStore, CandidatesReportAFailedQuery) {
  exec(*db_, "DROP TABLE router_log");
  auto found = promotion_candidates(*db_);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().chain().find("router_log"), std::string::npos) << found.error().chain();
}

TEST_F(PromoterStore, TopKeywordIsTheCommonestPreviewCutAndLowerCased) {
  const std::string long_preview(60, 'Z');
  for (int i = 0; i < 2; ++i) log("tool", "'shot::take'", "1", "'Take a Screenshot of the page'");
  log("tool", "'shot::take'", "1", "'take a screenshot OF THE PAGE'");  // the same keyword once folded
  log("tool", "'shot::take'", "1", "'something else'");
  for (int i = 0; i < 5; ++i) log("tool", "'shot::take'", "0", "'ignored preview'");
  log("tool", "'long::t'", "1", "'" + long_preview + "'");
  // Only ASCII letters are folded, and the cut counts characters, not bytes.
  log("tool", "'wide::t'", "1", "'ÄBC " + std::string(48, 'x') + "'");

  EXPECT_EQ(top_keyword_for_target(*db_, "shot::take"), "take a screenshot of the page");
  EXPECT_EQ(top_keyword_for_target(*db_, "long::t"), std::string(50, 'z'));
  EXPECT_EQ(top_keyword_for_target(*db_, "wide::t"), "Äbc " + std::string(46, 'x'));
  EXPECT_EQ(top_keyword_for_target(*db_, "none::t"), std::nullopt);
}

TEST_F(PromoterStore, TopKeywordIsAbsentForNullPreviewsAndFailures) {
  for (int i = 0; i < 3; ++i) log("tool", "'blank::t'", "1", "NULL");
  EXPECT_EQ(top_keyword_for_target(*db_, "blank::t"), std::nullopt);
  exec(*db_, "DROP TABLE router_log");
  EXPECT_EQ(top_keyword_for_target(*db_, "blank::t"), std::nullopt);
}

TEST_F(PromoterStore, ExistenceMatchesTheKeywordOrTheTarget) {
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('deploy', 'ops', 'ship', 1)");
  struct Case {
    std::string keyword, server, tool;
    bool exists;
  };
  const Case cases[] = {
      {"deploy", "other", "tool", true},   // the keyword, for any server
      {"new words", "ops", "ship", true},  // the target under another keyword
      {"new words", "ops", "other", false},
      {"Deploy", "other", "tool", false},  // keywords compare exactly
  };
  for (const Case& c : cases)
    EXPECT_EQ(intent_mapping_exists(*db_, c.keyword, c.server, c.tool), c.exists) << c.keyword << " " << c.tool;
  exec(*db_, "DROP TABLE intent_mappings");
  EXPECT_FALSE(intent_mapping_exists(*db_, "deploy", "ops", "ship"));
}

TEST_F(PromoterStore, InsertWritesPriorityEightyOnce) {
  EXPECT_TRUE(insert_promoted_mapping(*db_, "take a screenshot", "shot", "take"));
  EXPECT_EQ(texts(*db_, "SELECT keyword || '|' || server_name || '|' || tool_name || '|' || priority || '|' || "
                        "COALESCE(tool_parameters, 'NULL') FROM intent_mappings"),
            (std::vector<std::string>{"take a screenshot|shot|take|80|NULL"}));
  // A keyword that exists by now is refused by the key, quietly.
  EXPECT_FALSE(insert_promoted_mapping(*db_, "take a screenshot", "other", "tool"));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM intent_mappings"), "1");
}

}  // namespace
}  // namespace orv::router_promoter
