// Rank fusion of the two leg lists, and the shared weights and factors.
#include "memory/score_blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

using orv::testing::EnvGuard;
using orv::testing::ScopedEnv;

// Paths and texts whose category score is 0.35, ages of 400 days (recency
// factor 0.25), unless a test changes them.
LegHit hit(std::string id, double similarity = 0.5, double days = 400) {
  LegHit h;
  h.chunk_id = std::move(id);
  h.path = "notes/" + h.chunk_id + ".txt";
  h.text = "text of " + h.chunk_id;
  h.similarity = similarity;
  h.recency_days = days;
  return h;
}

// The reference points into `list`, so the list has to outlive every use of the result.
const SearchCandidate& find(const std::vector<SearchCandidate>& list, const std::string& id) {
  const auto it = std::ranges::find(list, id, &SearchCandidate::chunk_id);
  EXPECT_NE(it, list.end()) << id;
  return *it;
}

// Puts the four weights back to their defaults, so that values set in the shell that runs the
// tests cannot shift the expected scores. The sums below count on 0.6 for the vector leg, 0.25 for
// the keyword leg, 0.1 for recency and 0.05 for category.
void clear_weights(EnvGuard& env) {
  for (const char* name : {"ORV_MEMORY_W_VECTOR", "ORV_MEMORY_W_FTS", "ORV_MEMORY_W_RECENCY",
                           "ORV_MEMORY_W_CATEGORY"}) {
    env.set(name, nullptr);
  }
}

TEST(BlendScores, EmptyListsGiveNothing) {
  EXPECT_TRUE(blend_scores({}, {}, true).empty());
}

TEST(BlendScores, FusesByChunkWithRankTermsAndBonus) {
  EnvGuard env;
  clear_weights(env);
  // The two hits of chunk a disagree on purpose: both carry a scope, only the keyword hit carries
  // a tag and the pin, and its relevance of 99 would stand out if it were taken for a cosine.
  LegHit a_vec = hit("a", 0.8, 400);
  a_vec.scope = "web";
  LegHit a_kw = hit("a", 99, 2);
  a_kw.scope = "doc:x";
  a_kw.chunk_tag = "PREF";
  a_kw.pinned = true;
  LegHit b_vec = hit("b", 0.7);
  LegHit c_kw = hit("c", 5.0);
  const auto out = blend_scores({a_vec, b_vec}, {a_kw, c_kw}, true);
  ASSERT_EQ(out.size(), 3u);

  // A leg adds its weight divided by 60 plus the hit's place, counted from 1. Recency and category
  // then scale that base by 1 + 0.085 + 0.0175 = 1.1025, and the flat 0.02 is added after the
  // scaling, so a ends near 0.03536.
  const double rrf_a = 0.6 / 61 + 0.25 / 61;
  EXPECT_NEAR(rrf_a, 0.013934, 1e-6);
  const SearchCandidate& a = find(out, "a");
  // The keyword hit's younger age wins: 2 days gives factor 0.85.
  EXPECT_NEAR(a.score, rrf_a * (1 + 0.85 * 0.1 + 0.35 * 0.05) + 0.02, 1e-12);
  EXPECT_EQ(a.raw_vector_sim, 0.8);  // the keyword relevance is never read
  EXPECT_EQ(a.recency_days, 2);
  EXPECT_EQ(a.chunk_scope, "web");  // first hit's value kept
  EXPECT_EQ(a.chunk_tag, "PREF");   // filled from the later hit
  EXPECT_TRUE(a.pinned);
  EXPECT_FALSE(a.reranked);
  ASSERT_TRUE(a.score_breakdown);
  EXPECT_EQ(a.score_breakdown->rrf_base, rrf_a);
  EXPECT_NEAR(a.score_breakdown->recency, rrf_a * 0.85 * 0.1, 1e-15);
  EXPECT_NEAR(a.score_breakdown->category, rrf_a * 0.35 * 0.05, 1e-15);
  EXPECT_EQ(a.score_breakdown->signal_bonus, 0.02);
  EXPECT_EQ(a.score_breakdown->final_score, a.score);
  EXPECT_EQ(a.score_breakdown->cosine, 0.8);
  EXPECT_EQ(a.score_breakdown->scope_boost, 1.0);

  // Second place in the vector list makes the divisor 62. Found by one leg only, b gets no bonus.
  const SearchCandidate& b = find(out, "b");
  EXPECT_NEAR(b.score_breakdown->rrf_base, 0.6 / 62, 1e-15);
  EXPECT_EQ(b.score_breakdown->signal_bonus, 0);

  // The keyword relevance of 5.0 must not surface as a cosine: without a vector hit both
  // similarity fields stay empty.
  const SearchCandidate& c = find(out, "c");
  EXPECT_NEAR(c.score_breakdown->rrf_base, 0.25 / 62, 1e-15);
  EXPECT_FALSE(c.raw_vector_sim);
  EXPECT_FALSE(c.score_breakdown->cosine);
}

TEST(BlendScores, RepeatedHitsAddATermEachAndKeepTheBestEvidence) {
  EnvGuard env;
  clear_weights(env);
  // NaN comes first because a plain "greater than" test against a stored NaN is false, which would
  // keep 0.4 from ever replacing it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto out = blend_scores(
      {hit("a", nan, 50), hit("x"), hit("y"), hit("a", 0.4, 10), hit("a", 0.3, 20)}, {}, false);
  const SearchCandidate& a = find(out, "a");
  // Chunk a stands at places 1, 4 and 5, with x and y filling 2 and 3. Its youngest age, 10 days,
  // gives factor 0.65, and repeats within one leg earn no 0.02 bonus.
  const double rrf = 0.6 / 61 + 0.6 / 64 + 0.6 / 65;
  EXPECT_NEAR(a.score, rrf * (1 + 0.65 * 0.1 + 0.35 * 0.05), 1e-12);
  EXPECT_EQ(a.raw_vector_sim, 0.4);
  EXPECT_EQ(a.recency_days, 10);
  EXPECT_FALSE(a.score_breakdown);
}

TEST(BlendScores, VectorWeightFromEnvironment) {
  struct Case {
    const char* value;
    double weight;
  };
  // Zero is a valid weight and switches the leg off, and values above 1 are accepted. Negative,
  // infinite and unreadable texts fall back to the default of 0.6 instead of being clamped.
  const Case cases[] = {{"0", 0.0},  {"-0", 0.0},   {"1.2", 1.2}, {"-1", 0.6},
                        {"abc", 0.6}, {"inf", 0.6}, {" 0.6", 0.6}, {"+0.3", 0.3}};
  for (const Case& c : cases) {
    EnvGuard env;
    clear_weights(env);
    env.set("ORV_MEMORY_W_VECTOR", c.value);
    EXPECT_EQ(env_weight("ORV_MEMORY_W_VECTOR", 0.6), c.weight) << c.value;
    // The weight is read again on each call, since one process sees a new value per case here. A
    // lone first hit makes the base weight / 61, about 0.01967 for 1.2.
    const auto out = blend_scores({hit("a")}, {}, true);
    EXPECT_NEAR(out[0].score_breakdown->rrf_base, c.weight / 61, 1e-15) << c.value;
  }
}

TEST(RecencyFactor, Steps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each step includes its upper bound: 7 days still gives 0.85 and 30 days 0.65. Ages that make
  // no sense (negative, NaN, infinite) give 0, less than the oldest real age gets.
  const std::pair<double, double> cases[] = {
      {0, 1.0},    {-0.0, 1.0},  {1, 1.0},   {1.5, 0.85}, {7, 0.85}, {30, 0.65},
      {30.5, 0.45}, {90, 0.45},  {91, 0.25}, {-1, 0.0},   {nan, 0.0}, {inf, 0.0}};
  for (const auto& [days, factor] : cases) EXPECT_EQ(recency_factor(days), factor) << days;
}

TEST(TrustMultiplier, ByScopePrefix) {
  {
    ScopedEnv env("ORV_MEMORY_W_TRUST", nullptr);
    // A prefix counts only with its colon and in lower case, so "doc" and "Import:x" keep full
    // trust. The discount is the weight, 0.15 by default, times a share of 1 for import, 0.75 for
    // doc and 0.5 for capture: doc gives 1 - 0.15 * 0.75 = 0.8875.
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, 1.0}, {"import:chat", 0.85}, {"doc:x", 0.8875}, {"capture:y", 0.925},
        {"web", 1.0},        {"do", 1.0},           {"doc", 1.0},      {"Import:x", 1.0}};
    for (const auto& [scope, factor] : cases) {
      EXPECT_NEAR(trust_multiplier(scope), factor, 1e-12) << scope.value_or("(none)");
    }
  }
  // A weight of 3 acts as 1, which leaves 1 minus the share; uncapped, import would fall to -2.
  ScopedEnv env("ORV_MEMORY_W_TRUST", "3");
  EXPECT_EQ(trust_multiplier(std::string("import:a")), 0.0);
  EXPECT_EQ(trust_multiplier(std::string("doc:a")), 0.25);
  EXPECT_EQ(trust_multiplier(std::string("capture:a")), 0.5);
}

TEST(SupersededMultiplier, TrimmedAndBounded) {
  // Both ends of the range 0 to 1 are allowed. A value outside it gives the default of 0.5, not
  // the nearest bound.
  const std::pair<const char*, double> cases[] = {
      {nullptr, 0.5}, {"  0.2 ", 0.2}, {"1.5", 0.5}, {"-0.1", 0.5}, {"x", 0.5}, {"0", 0.0}, {"1", 1.0}};
  for (const auto& [value, factor] : cases) {
    ScopedEnv env("ORV_MEMORY_SUPERSEDED", value);
    EXPECT_EQ(superseded_multiplier(), factor) << (value ? value : "(unset)");
  }
}

TEST(TagBias, BuiltInTableAndOverrides) {
  EnvGuard env;
  const std::pair<const char*, double> table[] = {
      {"IDENTITY", 0.06}, {"DECISION", 0.06}, {"GOTCHA", 0.06},  {"PREF", 0.05},
      {"PATTERN", 0.05},  {"METRIC", 0.03},   {"DEAD_END", 0.03}, {"ISSUE", 0.02},
      {"EXAMPLE", 0.02},  {"DEPENDENCY", 0.02}, {"DONE", 0.0},   {"PLANNED", 0.0},
      {"pref", 0.0},      {"", 0.0}};
  for (const auto& [tag, bias] : table) {
    // Cleared before the read, so that an override from outside cannot hide the built-in value.
    env.set(std::string("ORV_MEMORY_TAG_BIAS_") + tag, nullptr);
    EXPECT_EQ(tag_bias(std::string(tag)), bias) << tag;
  }
  EXPECT_EQ(tag_bias(std::nullopt), 0.0);

  // An override may exceed the table's values, as 0.5 does, and 0 removes the bias. A refused text
  // falls back to the tag's own table entry, and here, unlike for the superseded factor, a leading
  // space is enough to be refused.
  const std::pair<const char*, double> overrides[] = {
      {"0", 0.0}, {"2", 0.06}, {"0.5", 0.5}, {" 0.5", 0.06}, {"-0.1", 0.06}};
  for (const auto& [value, bias] : overrides) {
    env.set("ORV_MEMORY_TAG_BIAS_GOTCHA", value);
    EXPECT_EQ(tag_bias(std::string("GOTCHA")), bias) << value;
  }
  // The variable name takes the tag's spelling unchanged, and a tag outside the table can gain a
  // bias this way.
  env.set("ORV_MEMORY_TAG_BIAS_Custom", "0.3");
  EXPECT_EQ(tag_bias(std::string("Custom")), 0.3);
}

}  // namespace
}  // namespace orv::memory::search
