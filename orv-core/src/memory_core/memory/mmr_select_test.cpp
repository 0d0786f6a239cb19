// MMR selection on small hand-made candidate lists and embeddings.
#include "memory/mmr_select.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

using orv::testing::ScopedEnv;
using Ids = std::vector<std::string>;

std::vector<SearchCandidate> candidates(const std::vector<std::pair<std::string, double>>& spec) {
  std::vector<SearchCandidate> out;
  for (const auto& [id, score] : spec) {
    SearchCandidate c;
    c.chunk_id = id;
    c.score = score;
    c.text = "text " + id;
    out.push_back(std::move(c));
  }
  return out;
}

Ids ids(const std::vector<SearchCandidate>& list) {
  Ids out;
  for (const SearchCandidate& c : list) out.push_back(c.chunk_id);
  return out;
}

TEST(MmrSelect, ZeroKAndShortListsAreNotRanked) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", nullptr);
  const auto five = candidates({{"a", 0.1}, {"b", 0.9}, {"c", 0.5}, {"d", 0.9}, {"e", 0.3}});
  EXPECT_TRUE(mmr_select(five, {}, 0).empty());
  EXPECT_TRUE(mmr_select({}, {}, 3).empty());
  const Ids input{"a", "b", "c", "d", "e"};
  EXPECT_EQ(ids(mmr_select(five, {}, 5)), input);
  EXPECT_EQ(ids(mmr_select(five, {{"a", {1, 0}}, {"b", {1, 0}}}, 9)), input);
}

TEST(MmrSelect, WithoutEmbeddingsFollowsScoreWithTheDocumentedTies) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", nullptr);
  const auto list = candidates({{"a", 0.5}, {"b", 0.9}, {"c", 0.9}, {"d", 0.2}, {"e", 0.5}});
  // The first pick takes the last of the top scores; later picks the first.
  EXPECT_EQ(ids(mmr_select(list, {}, 4)), (Ids{"c", "b", "a", "e"}));
}

TEST(MmrSelect, EqualScoresPickTheLeastSimilarEarliestFirst) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", nullptr);
  const auto list = candidates({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}});
  const EmbeddingMap vectors{{"a", {1, 0}}, {"b", {0, 1}}, {"c", {0, 1}}, {"d", {1, 0}}};
  EXPECT_EQ(ids(mmr_select(list, vectors, 3)), (Ids{"d", "b", "a"}));
}

TEST(MmrSelect, LambdaTradesRelevanceForNovelty) {
  // After "a", "b" repeats it, "c" is partly like it (cosine 0.6), "d" is new
  // but scores lowest.
  const auto list = candidates({{"a", 1.0}, {"b", 0.7}, {"c", 0.6}, {"d", 0.0}});
  const EmbeddingMap vectors{
      {"a", {1, 0}}, {"b", {1, 0}}, {"c", {0.6f, 0.8f}}, {"d", {0, 1}}};
  struct Case {
    const char* lambda;
    const char* second;
  };
  const Case cases[] = {{nullptr, "c"}, {"1", "b"}, {"5", "b"}, {"0", "d"},
                        {"-1", "c"},    {"x", "c"}, {" 1", "c"}};
  for (const Case& c : cases) {
    ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", c.lambda);
    EXPECT_EQ(ids(mmr_select(list, vectors, 2)), (Ids{"a", c.second}))
        << (c.lambda ? c.lambda : "(unset)");
  }
}

TEST(MmrSelect, MissingOrMismatchedEmbeddingsCountAsUnlike) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", nullptr);
  // "b" would lose to "d" if its three-wide vector were compared with "a".
  const auto list = candidates({{"a", 1.0}, {"b", 0.9}, {"c", 0.8}, {"d", 0.85}});
  const EmbeddingMap vectors{{"a", {1, 0}}, {"b", {1, 0, 0}}, {"c", {1, 0}}, {"d", {0, 1}}};
  EXPECT_EQ(ids(mmr_select(list, vectors, 2)), (Ids{"a", "b"}));
  // Same for a candidate without an embedding, and for a picked one without.
  const EmbeddingMap without_b{{"a", {1, 0}}, {"c", {1, 0}}, {"d", {0, 1}}};
  EXPECT_EQ(ids(mmr_select(list, without_b, 2)), (Ids{"a", "b"}));
  const EmbeddingMap without_a{{"b", {1, 0}}, {"c", {1, 0}}, {"d", {0, 1}}};
  EXPECT_EQ(ids(mmr_select(list, without_a, 2)), (Ids{"a", "b"}));
}

TEST(MmrSelect, PlantedNearDuplicatesGiveWayToDistinctMemories) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", nullptr);
  auto list = candidates({{"pet-1", 1.0}, {"pet-2", 0.98}, {"pet-3", 0.97}, {"pet-4", 0.96},
                          {"town", 0.9}, {"job", 0.85}, {"noise", 0.0}});
  EmbeddingMap vectors;
  for (int i = 1; i <= 4; ++i) {
    vectors["pet-" + std::to_string(i)] = {1, 0.05f * static_cast<float>(i), 0, 0};
  }
  vectors["town"] = {0, 0, 1, 0.1f};
  vectors["job"] = {0.1f, 0, 0, 1};
  vectors["noise"] = {0.5f, 0.5f, 0.5f, 0.5f};
  // The candidates keep their other fields on the way through.
  list[4].path = "memory/home.md";
  const auto picked = mmr_select(list, vectors, 3);
  EXPECT_EQ(ids(picked), (Ids{"pet-1", "town", "job"}));
  EXPECT_EQ(picked[1].path, "memory/home.md");
  EXPECT_EQ(picked[1].text, "text town");
}

TEST(MmrSelect, IdenticalEmbeddingLowersTheTwinByOneMinusLambda) {
  ScopedEnv lambda("ORV_MEMORY_MMR_LAMBDA", "0.5");
  // Relevances: a 1, twin 0.9, other 0.5, floor 0. After "a" the twin's mmr
  // is 0.45 - 0.5 = -0.05, below the other's 0.25; third, the twin's -0.05
  // still beats the floor's -0.5 x cosine 0.707.
  const auto list = candidates({{"a", 1.0}, {"twin", 0.9}, {"other", 0.5}, {"floor", 0.0}});
  const EmbeddingMap vectors{
      {"a", {0, 3}}, {"twin", {0, 3}}, {"other", {1, 0}}, {"floor", {1, 1}}};
  EXPECT_EQ(ids(mmr_select(list, vectors, 3)), (Ids{"a", "other", "twin"}));
}

}  // namespace
}  // namespace orv::memory::search
