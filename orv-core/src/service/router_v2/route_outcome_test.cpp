// Classifying ranked route candidates, the semantic-leg switch, and the
// stored-embedding leg on a real core file with the tiny embedding model.
#include "router_v2/route_outcome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::router_v2 {
namespace {

using orv::testing::at_cosine;
using orv::testing::ScopedEnv;

// The server defaults to "srv", so two candidates built from the same tool name form a repeated
// (server, tool) pair unless a case names another server.
RouteCandidate cand(std::string tool, float score, std::string server = "srv") {
  return {std::move(server), std::move(tool), "kw-" + tool, score};
}

// "kind:tool,tool,..." of an outcome.
std::string shape(const RouteOutcome& o) {
  // Each candidate is written as server/tool, so the same tool on two servers stays
  // distinguishable. Scores and matched texts are left out, and a test that cares about them must
  // read the candidate itself. An outcome without candidates ends at the colon, as in "nomatch:".
  std::string out(kind_name(o.kind));
  out += ':';
  for (std::size_t i = 0; i < o.candidates.size(); ++i) {
    if (i) out += ',';
    out += o.candidates[i].server_name + "/" + o.candidates[i].tool_name;
  }
  return out;
}

TEST(RouteClassify, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<RouteCandidate> in;
    std::string expected;
  };
  // The inputs sit around two limits: the 0.5 minimum and the 0.15 lead. For example, 0.8 against
  // 0.7 leads by only 0.1, so both targets stay; 1.0 against 0.8 leads by 0.2, so the first stands
  // alone. A repeated pair matters only in a close race: a, b, a at 0.8, 0.8, 0.5 is ambiguous,
  // while a, a at 1.0, 0.8 is settled by the lead before the repeat counts.
  const std::vector<Case> cases{
      {"empty", {}, "nomatch:"},
      {"all below 0.5", {cand("a", 0.49f), cand("b", 0.3f)}, "nomatch:"},
      {"NaN dropped", {cand("a", nan)}, "nomatch:"},
      {"one left after the drop", {cand("a", 0.5f), cand("b", 0.47f)}, "confident:srv/a"},
      {"gap 0.1: both", {cand("a", 0.8f), cand("b", 0.7f)}, "confident:srv/a,srv/b"},
      {"gap 0.2: first only", {cand("a", 1.0f), cand("b", 0.8f)}, "confident:srv/a"},
      {"close with a repeated pair", {cand("a", 0.8f), cand("b", 0.8f), cand("a", 0.5f)},
       "ambiguous:srv/a,srv/b,srv/a"},
      {"repeat but a clear lead", {cand("a", 1.0f), cand("a", 0.8f)}, "confident:srv/a"},
      {"same tool on two servers is no repeat", {cand("a", 0.8f), cand("a", 0.8f, "other")},
       "confident:srv/a,other/a"},
      {"skill beats higher scores", {cand("a", 1.0f), cand("qc_load_skill", 0.5f, "skills")},
       "confident:skills/qc_load_skill"},
      {"skill below 0.5 does not count", {cand("a", 1.0f), cand("qc_load_skill", 0.49f, "skills")},
       "confident:srv/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(classify(c.in)), c.expected) << c.name;
}

TEST(RouteClassify, AmongSkillsTheHighestThenTheLaterWins) {
  // The better skill comes second here, so taking the first skill found would fail.
  auto higher = classify({cand("qc_load_skill", 0.8f, "one"), cand("qc_load_skill", 0.9f, "two")});
  EXPECT_EQ(shape(higher), "confident:two/qc_load_skill");
  // Server and tool are equal in both candidates, so shape could not tell them apart; only
  // matched_text shows which one won the tie.
  RouteCandidate first{"s", "qc_load_skill", "first", 0.8f};
  RouteCandidate later{"s", "qc_load_skill", "later", 0.8f};
  auto tie = classify({first, later});
  ASSERT_EQ(tie.candidates.size(), 1u);
  EXPECT_EQ(tie.candidates[0].matched_text, "later");
}

TEST(SemanticLegSwitch, OnlyExactlyOne) {
  EXPECT_TRUE(semantic_leg_enabled(std::string_view("1")));
  for (const char* off : {"true", "yes", "on", " 1", "1 ", "0", ""})
    EXPECT_FALSE(semantic_leg_enabled(std::string_view(off))) << off;
  EXPECT_FALSE(semantic_leg_enabled(std::nullopt));

  // The three overrides overlap in this scope, and each later one replaces the value that the
  // earlier one set.
  ScopedEnv unset("ORV_ROUTER_V2_SHADOW_SEMANTIC", nullptr);
  EXPECT_FALSE(semantic_leg_enabled());
  ScopedEnv yes("ORV_ROUTER_V2_SHADOW_SEMANTIC", "yes");
  EXPECT_FALSE(semantic_leg_enabled());
  ScopedEnv one("ORV_ROUTER_V2_SHADOW_SEMANTIC", "1");
  EXPECT_TRUE(semantic_leg_enabled());
}

class SemanticOutcome : public orv::testing::CoreDbTest {
 protected:
  // The base SetUp must succeed first because db_ is used right after it. The "weather" server is
  // registered because the embeddings stored later refer to it, and foreign-key checks would
  // refuse rows of an unknown server.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    orv::testing::exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('weather', 'x', '[]')");
    memory::embeddings::reset_embeddings_for_testing();
  }
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }
  // Must run before the first embedding of a test. It places the model files in the directory that
  // ORV_MODEL_CACHE_DIR names.
  void use_model() {
    lib_.emplace("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
    orv::testing::copy_as_catalog_model(cache_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void store(const std::string& tool, const std::string& source, const std::vector<float>& v) {
    ASSERT_TRUE(db_->insert_intent_embedding("weather", tool, "keyword", source, v));
  }
  // Declared before cache_env_, whose initializer reads its path.
  orv::testing::TempDir cache_;
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  // Empty until use_model fills it, so a test can also run without the runtime library.
  std::optional<ScopedEnv> lib_;
};

TEST_F(SemanticOutcome, BestStoredTextOfTheSameWidthAboveTheFloor) {
  use_model();
  // Embedding the same text that is routed below gives the reference vector from which the stored
  // rows get their known cosines.
  auto q = memory::embeddings::embed_single("rain tomorrow");
  ASSERT_TRUE(q) << q.error().chain();
  ASSERT_NO_FATAL_FAILURE(store("forecast", "almost", at_cosine(*q, 0.9)));
  ASSERT_NO_FATAL_FAILURE(store("forecast", "exact", *q));
  // One element wider than the query, so its cosine counts as 0 and falls under the 0.45 floor.
  ASSERT_NO_FATAL_FAILURE(store("alerts", "too wide", std::vector<float>(q->size() + 1, 1.0f)));
  ASSERT_NO_FATAL_FAILURE(store("radar", "under the floor", at_cosine(*q, 0.44)));

  const RouteOutcome o = semantic_outcome(*db_, "rain tomorrow");
  // "exact" at 1.0 replaces "almost" at 0.9 within the one forecast pair, and the other two rows
  // fall away, so a single candidate is left and is confident.
  EXPECT_EQ(shape(o), "confident:weather/forecast");
  ASSERT_EQ(o.candidates.size(), 1u);
  EXPECT_EQ(o.candidates[0].matched_text, "exact");
  EXPECT_NEAR(o.candidates[0].score, 1.0f, 1e-4);
}

TEST_F(SemanticOutcome, PastTheFloorButBelowTheClassifierIsNoMatch) {
  use_model();
  auto q = memory::embeddings::embed_single("rain tomorrow");
  ASSERT_TRUE(q) << q.error().chain();
  // 0.47 passes the 0.45 floor of the stored-embedding search but not the 0.5 minimum in classify,
  // so the candidate is found and then dropped.
  ASSERT_NO_FATAL_FAILURE(store("forecast", "near", at_cosine(*q, 0.47)));
  EXPECT_EQ(shape(semantic_outcome(*db_, "rain tomorrow")), "nomatch:");
}

TEST_F(SemanticOutcome, WithoutAModelNothingMatches) {
  ScopedEnv no_lib("ORT_DYLIB_PATH", nullptr);
  ASSERT_NO_FATAL_FAILURE(store("forecast", "x", {1.0f, 0.0f}));
  EXPECT_EQ(shape(semantic_outcome(*db_, "rain tomorrow")), "nomatch:");
}

}  // namespace
}  // namespace orv::router_v2
