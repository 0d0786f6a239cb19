// Ranking of stored intent embeddings against a query vector, on rows made
// by hand and through a real orv-core.db.
#include "router_v2/semantic_matches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/rows_core.h"
#include "db/servers.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::router_v2 {
namespace {

using Rows = std::vector<db::IntentEmbedding>;
using Matches = std::vector<SemanticMatch>;

TEST(CosineSimilarity, Cases) {
  struct Case {
    std::vector<float> a, b;
    float expected;
  };
  const std::vector<Case> cases{
      {{1, 0}, {1, 0}, 1.0f},       {{1, 0}, {0, 1}, 0.0f},    {{1, 1}, {-1, -1}, -1.0f},
      {{3, 4}, {6, 8}, 1.0f},       {{1, 0, 0}, {1, 0}, 0.0f},  // lengths differ
      {{}, {}, 0.0f},               {{0, 0}, {1, 0}, 0.0f},     // a zero vector
      {{1, 0}, {0, 0}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(cosine_similarity(c.a, c.b), c.expected, 1e-6);
}

TEST(RankToolMatches, BestRowPerToolFloorOrderAndLimit) {
  const std::vector<float> q{1, 0};
  const float s = std::sqrt(0.5f);
  const Rows rows{
      {"srv", "a", "a-low", {s, s}},         // 0.707
      {"srv", "b", "b-only", {0.6f, 0.8f}},  // 0.6
      {"srv", "a", "a-best", {1, 0}},        // 1.0 replaces a-low
      {"srv", "a", "a-tie", {2, 0}},         // 1.0 too: not strictly greater, a-best stays
      {"srv", "c", "c-below", {0.2f, 0.98f}},  // about 0.2: under the floor
      {"other", "a", "other-a", {0.6f, 0.8f}},  // same tool name, another server: its own match
      {"srv", "d", "d-wrong-width", {1, 0, 0}},
  };
  const Matches all = rank_tool_matches(rows, q, 0.3f, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].tool_name, "a");
  EXPECT_EQ(all[0].source_text, "a-best");
  EXPECT_NEAR(all[0].score, 1.0f, 1e-6);
  // b and other::a score the same: load order decides.
  EXPECT_EQ(all[1].tool_name, "b");
  EXPECT_EQ(all[2].server_name, "other");
  EXPECT_NEAR(all[1].score, 0.6f, 1e-6);

  EXPECT_EQ(rank_tool_matches(rows, q, 0.3f, 1).size(), 1u);
  EXPECT_TRUE(rank_tool_matches(rows, q, 0.3f, 0).empty());
  // A floor equal to a score keeps that row.
  EXPECT_EQ(rank_tool_matches(rows, q, 0.6f, 10).size(), 3u);
  EXPECT_EQ(rank_tool_matches(rows, q, 0.61f, 10).size(), 1u);
  EXPECT_EQ(rank_tool_matches(rows, {}, -1.0f, 10).size(), 5u);  // every score 0: one per pair
}

class SemanticToolMatches : public testing::CoreDbTest {};

TEST_F(SemanticToolMatches, LeavesOutServersSwitchedOff) {
  // Rows of a server that is no longer registered can only come from a
  // connection without foreign-key checks, as older files hold them.
  testing::exec(*db_, "DELETE FROM intent_embeddings; PRAGMA foreign_keys = OFF");
  ASSERT_TRUE(db_->upsert_server("on", db::MCPConnectionType::STDIO{"./on", {}}, std::nullopt));
  ASSERT_TRUE(db_->upsert_server("off", db::MCPConnectionType::STDIO{"./off", {}}, std::nullopt));
  ASSERT_TRUE(db_->set_server_active("off", false));
  for (const char* server : {"on", "off", "unregistered"}) {
    const std::vector<float> v{1, 0};
    auto stored = db_->insert_intent_embedding(server, "t", "keyword", "t", v);
    ASSERT_TRUE(stored) << stored.error().chain();
  }
  const std::vector<float> q{1, 0};
  auto found = semantic_tool_matches(*db_, q, 0.3f, 8);
  ASSERT_TRUE(found) << found.error().chain();
  std::vector<std::string> servers;
  for (const auto& m : *found) servers.push_back(m.server_name);
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<std::string>{"on", "unregistered"}));
}

}  // namespace
}  // namespace orv::router_v2
