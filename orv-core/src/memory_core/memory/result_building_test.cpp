// The result builders: every factor of the boost pass with its edge values,
// the filters that drop hits, the verification cosine, and the rerank labels
// the finalisation writes.
#include "memory/result_building.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

// Pins down the result builders by feeding them hand-made hits and candidates and comparing
// scores, labels and drops with values worked out by hand. Hits go through the boost, keyword-only
// and verification builders, while candidates go through finalisation and the per-source helpers.
// The builders read the environment at each call, so the fixture passes null for these names
// before a test runs and the expected numbers rest on the built-in defaults. A test changes a
// setting just before the call it should affect. A new setting that can alter a score belongs in
// this list too, or the caller's shell could change the outcome.
constexpr const char* kSettings[] = {
    "ORV_MEMORY_SCOPE_HARD_FILTER", "ORV_MEMORY_PROJECT_HARD_FILTER", "ORV_MEMORY_SCOPE_BOOST",
    "ORV_MEMORY_PROJECT_BOOST",     "ORV_MEMORY_W_DUP",               "ORV_MEMORY_PIN_BOOST",
    "ORV_MEMORY_W_TRUST",           "ORV_MEMORY_SUPERSEDED",          "ORV_MEMORY_TAG_BIAS_ISSUE",
    "ORV_MEMORY_STATUS_AGE_90D",    "ORV_MEMORY_MAX_PER_SOURCE",      "ORV_MEMORY_MAX_PER_SOURCE_LOG",
};

class ResultBuilding : public ::testing::Test {
 protected:
  // Runs before each test body, so a test that sets nothing sees the defaults, such as 2.0 for the
  // scope boost and caps of 3 and 4 per source.
  void SetUp() override {
    for (const char* name : kSettings) env_.set(name, nullptr);
  }
  // Shared by the fixture's tests for settings that hold through a whole body; the edge-value
  // table uses a guard of its own for each case instead.
  testing::EnvGuard env_;
};

// Builds a hit that is neutral to the boost pass: without scope, project, tag or pin, and 2 days
// old, it is expected to keep its similarity as its score. Tests then set just the field whose
// effect they measure.
LegHit hit(std::string id, double similarity) {
  LegHit h;
  h.chunk_id = std::move(id);
  h.path = "memory/notes.md";
  h.text = "the text";
  h.similarity = similarity;
  h.recency_days = 2;
  return h;
}

// Gives every multiplier except the supersession one a value other than 1, so a factor left out or
// applied twice shifts the result. The tag bias is added after the product and is not scaled by
// it.
TEST_F(ResultBuilding, BoostPassMultipliesEveryFactor) {
  LegHit h = hit("c1", 0.5);
  h.scope = "doc:manual";
  h.project_id = "p";
  h.chunk_tag = "ISSUE";  // work-log tag: bias 0.02, age band 31..90 days 0.75
  h.recency_days = 40;
  h.created_at = "2026-01-02 03:04:05";
  // The chunk is listed as superseded by another but not as replaced, which selects the duplicate
  // factor 0.4 and leaves superseded_mult at 1.
  const SupersessionSets sets{.superseded_by = {{"c1", "c0"}}, .replaced = {}};
  // Importance 7 at weight 0.15 is expected to give 1.075. Together with the 0.925 for 1 and 1.15
  // for 10 in the edge-value table, this fits 1 + weight * (importance - 4) / 6.
  const std::unordered_map<std::string, std::int64_t> importance{{"c1", 7}};
  const BoostContext context{.scope = "doc:manual",
                             .project = "p",
                             .supersession = &sets,
                             .importance = &importance,
                             .importance_weight = 0.15,
                             .explain = true};

  const auto r = apply_boosts(h, context);
  // An ASSERT leaves the test at once, which matters here because the lines below dereference the
  // optional.
  ASSERT_TRUE(r);
  const double trust = 1 - 0.75 * 0.15;
  // Step by step: 0.5 * 2 * 2 = 2, times trust 0.8875 = 1.775, times 0.4 = 0.71, times 1.075 =
  // 0.76325, times 0.75 = 0.5724375, plus 0.02 = 0.5924375.
  const double expected = 0.5 * 2.0 * 2.0 * trust * 0.4 * 1.075 * 0.75 + 0.02;
  EXPECT_NEAR(r->score, expected, 1e-12);
  EXPECT_EQ(r->chunk_scope, "doc:manual");
  EXPECT_EQ(r->scope_label, "a document");
  EXPECT_EQ(r->chunk_project, "p");
  EXPECT_EQ(r->created_at, "2026-01-02 03:04:05");
  EXPECT_FALSE(r->raw_vector_sim || r->reranked || r->principal_id || r->source_ref);
  ASSERT_TRUE(r->score_breakdown);
  const ScoreBreakdown& b = *r->score_breakdown;
  EXPECT_FALSE(b.cosine || b.reranker_logit || b.key_hit || b.rerank);
  EXPECT_EQ(b.rrf_base, 0.5);
  EXPECT_EQ(b.recency, 0.0);
  EXPECT_EQ(b.category, 0.0);
  EXPECT_EQ(b.signal_bonus, 0.0);
  EXPECT_EQ(b.scope_boost, 2.0);  // the project boost has no field of its own
  EXPECT_NEAR(b.tag_bias, 0.02, 1e-12);
  EXPECT_EQ(b.pin_boost, 0.0);
  EXPECT_NEAR(b.trust_mult, trust, 1e-12);
  EXPECT_NEAR(b.dup_mult, 0.4, 1e-12);
  EXPECT_NEAR(b.importance_mult, 1.075, 1e-12);
  EXPECT_EQ(b.use_mult, 1.0);
  EXPECT_EQ(b.age_mult, 0.75);
  EXPECT_EQ(b.superseded_mult, 1.0);
  // Compared exactly, not within a tolerance: the breakdown has to carry the very score that the
  // result reports.
  EXPECT_EQ(b.final_score, r->score);

  // Explain clear: no breakdown, same score.
  BoostContext quiet = context;
  // The copy still borrows the same maps, so the explain flag is the one difference between the
  // two calls.
  quiet.explain = false;
  const auto q = apply_boosts(h, quiet);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->score_breakdown);
  EXPECT_EQ(q->score, r->score);
}

// Runs a table of cases that each start from the same neutral hit "c" with similarity 0.8 and an
// empty context. The setup function changes the environment, the hit or the context, and the
// expected score is then 0.8 times whatever factor the case brings in, plus any bias.
TEST_F(ResultBuilding, BoostPassEdgeValues) {
  struct Case {
    const char* name;
    std::function<void(testing::EnvGuard&, LegHit&, BoostContext&)> setup;
    std::optional<double> score;  // none: dropped
  };
  // Static so that the capture-free lambdas below can name these maps, and so that the pointers
  // stored in a context stay valid during the call.
  static const SupersessionSets both{.superseded_by = {{"c", "x"}}, .replaced = {"c"}};
  static const SupersessionSets dup{.superseded_by = {{"c", "x"}}, .replaced = {}};
  static const std::unordered_map<std::string, std::int64_t> zero{{"c", 0}}, twelve{{"c", 12}};
  const std::vector<Case> cases = {
      {"pinned, similarity 0: pin boost plus tag bias",
       [](auto& env, LegHit& h, BoostContext&) {
         // With similarity 0 the product is 0 whatever the factors are, so only the added terms
         // remain: 0.02 + 0.3 = 0.32.
         env.set("ORV_MEMORY_PIN_BOOST", "0.3");
         h.similarity = 0;
         h.pinned = true;
         h.chunk_tag = "ISSUE";
       },
       0.32},
      {"pin boost applies to pinned hits only",
       [](auto& env, LegHit&, BoostContext&) { env.set("ORV_MEMORY_PIN_BOOST", "0.3"); }, 0.8},
      {"scope hard filter drops a hit without scope",
       [](auto& env, LegHit&, BoostContext& c) {
         // The scope filter is stricter than the project filter: a hit with no scope is dropped
         // here, while a hit with no project passes the project filter.
         env.set("ORV_MEMORY_SCOPE_HARD_FILTER", "1");
         c.scope = "web";
       },
       std::nullopt},
      {"scope hard filter keeps the same scope",
       [](auto& env, LegHit& h, BoostContext& c) {
         env.set("ORV_MEMORY_SCOPE_HARD_FILTER", "1");
         c.scope = "web";
         h.scope = "web";
       },
       1.6},
      {"scope filter off: a hit without scope stays unboosted",
       [](auto&, LegHit&, BoostContext& c) { c.scope = "web"; }, 0.8},
      {"scope boost below 1 counts as 1",
       [](auto& env, LegHit& h, BoostContext& c) {
         // Without the floor of 1 the score would be 0.8 * 0.5 = 0.4; a scope match may never
         // lower a hit.
         env.set("ORV_MEMORY_SCOPE_BOOST", "0.5");
         c.scope = "web";
         h.scope = "web";
       },
       0.8},
      {"unparsable scope boost gives the default",
       [](auto& env, LegHit& h, BoostContext& c) {
         env.set("ORV_MEMORY_SCOPE_BOOST", "2x");
         c.scope = "web";
         h.scope = "web";
       },
       1.6},
      {"project hard filter drops another project",
       [](auto&, LegHit& h, BoostContext& c) {
         // No setting is changed, so this also shows that the project hard filter is on by
         // default.
         c.project = "a";
         h.project_id = "b";
       },
       std::nullopt},
      {"a hit without project is never dropped",
       [](auto&, LegHit&, BoostContext& c) { c.project = "a"; }, 0.8},
      {"project filter off: another project stays unboosted",
       [](auto& env, LegHit& h, BoostContext& c) {
         env.set("ORV_MEMORY_PROJECT_HARD_FILTER", "0");
         c.project = "a";
         h.project_id = "b";
       },
       0.8},
      {"same project: project boost",
       [](auto& env, LegHit& h, BoostContext& c) {
         env.set("ORV_MEMORY_PROJECT_BOOST", "3");
         c.project = "a";
         h.project_id = "a";
       },
       2.4},
      {"duplicate weight above 1 zeroes the score but not the bias",
       [](auto& env, LegHit& h, BoostContext& c) {
         // The duplicate factor has to stop at 0 and not turn negative: 0.8 * 0 + 0.02 = 0.02.
         env.set("ORV_MEMORY_W_DUP", "3");
         h.chunk_tag = "ISSUE";
         c.supersession = &dup;
       },
       0.02},
      {"replaced and duplicate: supersession factor, not the duplicate one",
       [](auto&, LegHit&, BoostContext& c) { c.supersession = &both; }, 0.4},
      {"importance 0 counts as 1",
       [](auto&, LegHit&, BoostContext& c) { c.importance = &zero; }, 0.8 * 0.925},
      {"importance above 10 counts as 10",
       [](auto&, LegHit&, BoostContext& c) { c.importance = &twelve; }, 0.8 * 1.15},
      {"no importance entry is neutral", [](auto&, LegHit&, BoostContext&) {}, 0.8},
      {"importance weight 0 ignores importance",
       [](auto&, LegHit&, BoostContext& c) {
         c.importance = &twelve;
         c.importance_weight = 0;
       },
       0.8},
      {"imported scope: trust multiplier",
       [](auto&, LegHit& h, BoostContext&) { h.scope = "import:chatgpt"; }, 0.8 * 0.85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh guard per case keeps settings from leaking into the next one. The "scope filter off"
    // case sets no variable, so it holds only if the hard filter switched on by the cases before
    // it has been undone.
    testing::EnvGuard env;
    LegHit h = hit("c", 0.8);
    BoostContext context;
    c.setup(env, h, context);
    const auto r = apply_boosts(h, context);
    // Checks presence on both sides first; after that, a result being there implies that an
    // expected score is there to dereference.
    ASSERT_EQ(r.has_value(), c.score.has_value());
    if (r) {
      EXPECT_NEAR(r->score, *c.score, 1e-12);
    }
  }
}

TEST_F(ResultBuilding, KeywordOnlyResult) {
  env_.set("ORV_MEMORY_PIN_BOOST", "0.25");
  LegHit h = hit("c", 0.5);
  h.project_id = "a";
  // The scope still decides the label but earns no boost on this path: the score below is 0.5 * 2
  // + 0.25 = 1.25, with the 2 coming from the project match.
  h.scope = "web";
  h.pinned = true;

  auto r = keyword_only_result(h, std::string("a"));
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->score, 0.5 * 2.0 + 0.25);
  EXPECT_EQ(r->scope_label, "your notes");
  EXPECT_FALSE(r->score_breakdown || r->raw_vector_sim || r->reranked);

  // No request project: neither boost nor filter.
  r = keyword_only_result(h, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->score, 0.75);

  // The hard filter is at its default here, so another project drops the hit even though it is
  // pinned.
  EXPECT_FALSE(keyword_only_result(h, std::string("b")));
  // The word "false" has to switch the filter off as "0" does. The hit then stays without the
  // project boost: 0.5 + 0.25 = 0.75.
  env_.set("ORV_MEMORY_PROJECT_HARD_FILTER", "false");
  r = keyword_only_result(h, std::string("b"));
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->score, 0.75);
}

TEST_F(ResultBuilding, VerificationKeepsOnlyChunksWithAVectorOfTheQuerysLength) {
  // The vectors cover the cosine's edge cases against the query (3, 0). "same" differs from it
  // only in length and gives 1, "zero" has no direction and must give 0 and not a division by
  // zero, and "opposite" gives -1, which is clamped to 0. "wide" and "empty" have the wrong
  // length.
  const std::unordered_map<std::string, std::vector<float>> vectors{
      {"same", {2, 0}},  {"diag", {1, 1}},   {"zero", {0, 0}},
      {"opposite", {-1, 0}}, {"wide", {1, 0, 0}}, {"empty", {}},
  };
  const std::vector<float> query{3, 0};
  std::vector<LegHit> hits;
  for (const char* id : {"diag", "missing", "same", "wide", "zero", "opposite", "empty"}) {
    // A similarity of 9 lies outside the cosine's range, so a leg score that slipped through into
    // the result would stand out.
    hits.push_back(hit(id, 9.0));
  }
  hits[0].scope = "doc:x";
  const auto results = verify_keyword_hits(hits, vectors, query);
  ASSERT_EQ(results.size(), 4u);
  // Four of the seven hits remain, in the order they were passed in and not in order of score.
  const std::pair<const char*, double> expected[] = {
      {"diag", 1 / std::sqrt(2.0)}, {"same", 1.0}, {"zero", 0.0}, {"opposite", 0.0}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].chunk_id, expected[i].first);
    EXPECT_NEAR(results[i].score, expected[i].second, 1e-12);
    EXPECT_EQ(results[i].raw_vector_sim, results[i].score);
    EXPECT_FALSE(results[i].score_breakdown);
  }
  EXPECT_EQ(results[0].scope_label, "a document");
  EXPECT_FALSE(results[1].scope_label);
  // This chunk passed above; with a default context the vector map is null, which counts as empty,
  // so the same hit is dropped.
  EXPECT_FALSE(verified_keyword_result(hits[0], VerifyContext{}));
}

// The logit is stored only together with a breakdown; with `breakdown` false it is ignored.
SearchCandidate candidate(std::string id, bool breakdown, std::optional<double> logit) {
  SearchCandidate c;
  c.chunk_id = std::move(id);
  c.path = "p";
  c.text = "t";
  c.score = 0.5;
  c.raw_vector_sim = 0.4;
  c.chunk_scope = "capture:web:claude";
  c.principal_id = "m_1";
  c.source_ref = "ref-1";
  c.recency_days = 3;
  if (breakdown) {
    ScoreBreakdown b;
    b.reranker_logit = logit;
    b.final_score = 0.5;
    c.score_breakdown = b;
  }
  return c;
}

// After a fired rerank, a logit in the breakdown marks a candidate as part of the reranked head.
// So "a" and "b" get "fired", "c" gets "tail", and "d", which has no breakdown, must not be given
// one.
TEST_F(ResultBuilding, FinalisationLabelsTheRerankOutcome) {
  const auto fired = finalize_results(
      {candidate("a", true, 0.9), candidate("b", true, 0.7), candidate("c", true, std::nullopt),
       candidate("d", false, std::nullopt)},
      "fired");
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].score_breakdown->rerank, "fired");
  EXPECT_EQ(fired[1].score_breakdown->rerank, "fired");
  EXPECT_EQ(fired[2].score_breakdown->rerank, "tail");
  EXPECT_FALSE(fired[3].score_breakdown);
  EXPECT_EQ(fired[3].chunk_id, "d");
  EXPECT_EQ(fired[0].scope_label, "Claude");
  EXPECT_EQ(fired[0].chunk_scope, "capture:web:claude");
  EXPECT_EQ(fired[0].principal_id, "m_1");
  EXPECT_EQ(fired[0].source_ref, "ref-1");
  EXPECT_EQ(fired[0].raw_vector_sim, 0.4);

  for (const char* status : {"skipped_short_query", "disabled", "error_fallback"}) {
    const auto other =
        finalize_results({candidate("a", true, 0.9), candidate("b", true, std::nullopt)}, status);
    // Under the other statuses the logit makes no difference: "a" has one and "b" has none, yet
    // both carry the status itself.
    EXPECT_EQ(other[0].score_breakdown->rerank, status);
    EXPECT_EQ(other[1].score_breakdown->rerank, status);
  }
  SearchCandidate bare = candidate("x", false, std::nullopt);
  bare.chunk_scope.reset();
  const auto none = finalize_results({bare}, "fired");
  EXPECT_FALSE(none[0].scope_label);
}

TEST_F(ResultBuilding, PerSourceCap) {
  EXPECT_EQ(per_source_cap(std::string("doc:card")), 3u);
  EXPECT_EQ(per_source_cap(std::string("web")), 4u);
  EXPECT_EQ(per_source_cap(std::nullopt), 4u);
  EXPECT_EQ(per_source_cap(std::string("doc")), 4u);  // no colon: not a document scope
  // Zero is a valid setting and is passed through as "no cap"; it must not be mistaken for an
  // unset value.
  env_.set("ORV_MEMORY_MAX_PER_SOURCE", "0");
  env_.set("ORV_MEMORY_MAX_PER_SOURCE_LOG", "9");
  EXPECT_EQ(per_source_cap(std::string("doc:x")), 0u);
  EXPECT_EQ(per_source_cap(std::string("web")), 9u);
  // A negative or unparsable cap falls back to the default of its own kind, 3 for documents and 4
  // for the rest.
  env_.set("ORV_MEMORY_MAX_PER_SOURCE", "-1");
  env_.set("ORV_MEMORY_MAX_PER_SOURCE_LOG", "two");
  EXPECT_EQ(per_source_cap(std::string("doc:x")), 3u);
  EXPECT_EQ(per_source_cap(std::string("web")), 4u);
}

// Walks down the order of precedence: a source reference wins and is trimmed first, then the path
// is used. For the dated memory file the key is the chunk's own id, so chunks of such a file do
// not count against one another.
TEST_F(ResultBuilding, SourceKeyOfACandidate) {
  SearchCandidate c = candidate("c9", false, std::nullopt);
  c.path = "memory/imports/chat.md";
  c.chunk_scope.reset();
  c.source_ref = " conv:1 ";
  EXPECT_EQ(source_key(c), "ref:conv:1");
  c.source_ref.reset();
  EXPECT_EQ(source_key(c), "memory/imports/chat.md");
  c.path = "memory/2026-01-02.md";
  EXPECT_EQ(source_key(c), "chunk:c9");
}

}  // namespace
}  // namespace orv::memory::search
