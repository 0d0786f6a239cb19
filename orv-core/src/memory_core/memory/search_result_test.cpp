// Reading search hits, score breakdowns and key hits in both JSON forms:
// defaults, the required keys, the array form and its must-be-present items.
#include "memory/search_result.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::memory {
namespace {

using records::testing::Case;
using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::past;
using records::testing::read_both;
using records::testing::reads;

// Feeds small JSON samples to the readers of the three search records and checks the resulting
// fields or the exact error. read_both covers samples that must succeed, and expect_outcomes takes
// tables of good and bad ones. Where the two ways of reading differ, a Case spells out both
// outcomes. The samples follow the order of the fields() calls in search_result.h, so a change
// there shifts the lengths and the first missing field named here.
constexpr const char* kHit = R"({"chunk_id":"c","path":"p","text":"t","score":1})";
// Holds just the eight required keys, so whatever else the record contains after reading is a
// default.
constexpr const char* kBreakdown =
    R"({"rrf_base":0.1,"recency":0.2,"category":0.3,"signal_bonus":0,"scope_boost":0,"tag_bias":0,"pin_boost":0,"final_score":0.9})";

TEST(SearchResultRecord, Defaults) {
  const auto hit = read_both<SearchResult>(kHit);
  EXPECT_EQ(hit.chunk_id, "c");
  EXPECT_EQ(hit.score, 1.0);
  // This tests whether the optionals are set, not what they hold; an optional holding 0.0 would
  // fail here too.
  EXPECT_FALSE(hit.raw_vector_sim || hit.score_breakdown || hit.chunk_tag || hit.chunk_scope ||
               hit.scope_label || hit.chunk_project || hit.created_at || hit.principal_id ||
               hit.source_ref);
  EXPECT_FALSE(hit.reranked || hit.pinned);
  // A null breakdown reads the same as a missing one.
  EXPECT_EQ(read_both<SearchResult>(
                R"({"chunk_id":"c","path":"p","text":"t","score":1,"score_breakdown":null})"),
            hit);

  const auto parts = read_both<ScoreBreakdown>(kBreakdown);
  for (const double mult : {parts.trust_mult, parts.dup_mult, parts.importance_mult, parts.use_mult,
                            parts.age_mult, parts.superseded_mult}) {
    EXPECT_EQ(mult, 1.0);
  }
  EXPECT_FALSE(parts.cosine || parts.reranker_logit || parts.key_hit || parts.rerank);
  EXPECT_EQ(parts.final_score, 0.9);

  const auto key = read_both<KeyHit>(R"({"key_text":"k","key_cosine":0.5,"lifted":true,"boost":2})");
  EXPECT_FALSE(key.fact_cosine.has_value());
  EXPECT_TRUE(key.lifted);

  // The array form: items in key order, trailing defaults left off.
  const auto positional = read_both<SearchResult>(R"(["c","p","t",0.5,null,true])");
  // The null in fifth place is raw_vector_sim and the true after it is reranked; the nine items
  // after that are left off.
  EXPECT_EQ(positional.path, "p");
  EXPECT_TRUE(positional.reranked);
  // Sixteen items: cosine comes first, trust_mult tenth and final_score last. Only key_hit and
  // rerank are left off, which is allowed because nothing after final_score has to be present.
  const auto nine = read_both<ScoreBreakdown>(R"([0.7,1,2,3,4,null,6,7,8,0.5,1,1,1,1,1,9])");
  EXPECT_EQ(nine.cosine, 0.7);
  EXPECT_EQ(nine.trust_mult, 0.5);
  EXPECT_EQ(nine.final_score, 9.0);
}

TEST(SearchResultRecord, Errors) {
  // reranked may be left out, but it is a plain bool, so null is no substitute.
  const std::string reranked_null =
      R"({"chunk_id":"c","path":"p","text":"t","score":1,"reranked":null})";
  // final_score is missing here as well, but the error names rrf_base, the first missing required
  // field in declared order.
  const std::string no_rrf =
      R"({"recency":0,"category":0,"signal_bonus":0,"scope_boost":0,"tag_bias":0,"pin_boost":0})";
  // One item more than the 18 fields.
  const std::string nineteen = R"([null,1,2,3,4,null,6,7,8,1,1,1,1,1,1,9,null,null,"x"])";
  // The same key twice: a parsed value has room for one chunk_id, so that reading succeeds, while
  // reading the text directly meets the second key and refuses it.
  const std::string twice = R"({"chunk_id":"a","chunk_id":"b","path":"p","text":"t","score":1})";
  // The lengths in the array errors are the position of the first item that had to be there: 0 for
  // cosine in an empty breakdown, 3 for score after three texts. The last sample reads because
  // unknown keys are skipped and names are case-sensitive; taken as chunk_tag, the 7 would be a
  // type error.
  expect_outcomes<SearchResult>({
      fails(reranked_null, "invalid type: null, expected a boolean", "null"),
      fails(R"({"text":"t","score":1})", "missing field `chunk_id`", R"({"text":"t","score":1})"),
      fails(R"({"chunk_id":"c","path":"p","text":"t","score":"1"})",
            "invalid type: string \"1\", expected f64", R"("1")"),
      fails(R"({"chunk_id":"c","path":"p","text":"t","score":1,"score_breakdown":[]})",
            "invalid length 0, expected struct ScoreBreakdown with 18 elements", "[]"),
      fails(R"(["c","p","t"])", "invalid length 3, expected struct SearchResult with 15 elements",
            R"(["c","p","t"])"),
      fails(R"({"chunk_id":"c","path":"p","text":"t","score":1,"score_breakdown":{"rrf_base":1}})",
            "missing field `recency`", R"({"rrf_base":1})"),
      Case{twice, "<ok>", "duplicate field `chunk_id`" + past(twice, R"("chunk_id":"a","chunk_id")")},
      reads(R"({"chunk_id":"c","path":"p","text":"t","score":1,"CHUNK_TAG":7,"extra":{"a":[1]}})"),
  });
  // For the 19-item array the outcomes differ: the parsed value reports its whole length, while
  // the text reading stops at the extra item and calls it trailing characters.
  expect_outcomes<ScoreBreakdown>({
      fails(no_rrf, "missing field `rrf_base`", no_rrf),
      // The item of `reranker_logit` must be there (null would do).
      fails("[null,0.1,0.2,0.3,0.4]", "invalid length 5, expected struct ScoreBreakdown with 18 elements",
            "[null,0.1,0.2,0.3,0.4]"),
      // The multipliers default; `final_score` is the first required item missing.
      fails("[null,1,2,3,4,null,6,7,8]",
            "invalid length 15, expected struct ScoreBreakdown with 18 elements",
            "[null,1,2,3,4,null,6,7,8]"),
      reads(R"([null,1,2,3,4,null,6,7,8,1,1,1,1,1,1,9,null,null])"),
      Case{nineteen, "invalid length 19, expected fewer elements in array",
           "trailing characters" + past(nineteen, ",\"")},
      fails(R"({"rrf_base":"x"})", "invalid type: string \"x\", expected f64", R"("x")"),
  });
  // The first sample lacks fact_cosine as well as lifted, but only lifted is reported, since an
  // object may omit fact_cosine. In the two-item array that same field is what fails, at position
  // 2.
  expect_outcomes<KeyHit>({
      fails(R"({"key_text":"k","key_cosine":0.5,"boost":1})", "missing field `lifted`",
            R"({"key_text":"k","key_cosine":0.5,"boost":1})"),
      fails(R"(["k",0.5])", "invalid length 2, expected struct KeyHit with 5 elements", R"(["k",0.5])"),
      reads(R"(["k",0.5,null,false,0])"),
      fails(R"({"key_text":"k","key_cosine":0.5,"lifted":"yes","boost":1})",
            "invalid type: string \"yes\", expected a boolean", R"("yes")"),
  });
  // A list has no default: null is refused like an object is, and one null item fails the whole
  // list even after a good hit.
  expect_outcomes<std::vector<SearchResult>>({
      reads("[]"),
      fails("{}", "invalid type: map, expected a sequence", ""),
      fails("null", "invalid type: null, expected a sequence", "null"),
      fails(std::string("[") + kHit + ",null]", "invalid type: null, expected struct SearchResult",
            "null"),
  });
}

TEST(SearchResultRecord, RoundTrip) {
  SearchResult hit;
  hit.chunk_id = "m_1";
  hit.path = "memory/2026-01-02.md";
  hit.text = "likes \"tea\"\nand coffee";
  // The numbers in this record are sums of powers of two, so they are exact as doubles and a
  // difference after the trip cannot come from rounding.
  hit.score = 0.75;
  hit.raw_vector_sim = 0.5;
  hit.reranked = true;
  hit.pinned = true;
  hit.chunk_scope = "project";
  hit.created_at = "2026-01-02 03:04:05";
  ScoreBreakdown parts;
  parts.cosine = 0.25;
  parts.rrf_base = 0.125;
  parts.trust_mult = 0.5;
  parts.final_score = 0.75;
  // Leaves fact_cosine empty inside a key hit that is set, so an empty optional is also carried at
  // the deepest level.
  parts.key_hit = KeyHit{"what does he drink", 0.875, std::nullopt, true, 0.0625};
  parts.rerank = "llm";
  hit.score_breakdown = parts;
  records::testing::expect_round_trip(hit);
  // Keys in declared order, none written as null.
  const auto written = config::json_record::to_json(hit);
  EXPECT_EQ(written.begin().key(), "chunk_id");
  // chunk_tag was never set, and its key is still there, holding null.
  EXPECT_TRUE(written["chunk_tag"].is_null());
  EXPECT_EQ(written["score_breakdown"]["key_hit"]["key_text"], "what does he drink");
}

}  // namespace
}  // namespace orv::memory
