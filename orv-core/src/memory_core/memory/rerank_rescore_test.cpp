// Rescoring by the reranker's probability and the candidate's age, pick
// copies in pick order, and the unclamped card cosine.
#include "memory/rerank_rescore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orv::memory::search {
namespace {

// Checks the list-building steps with small hand-made inputs whose results can be worked out on
// paper. The candidate helper makes search candidates for the rescoring and pick tests, while blob
// and row make stored cards for the cosine test. All three steps append to a caller's list, so the
// tests look at what was there before as well as at order and values.
SearchCandidate candidate(const char* id, double days, bool breakdown) {
  SearchCandidate c;
  c.chunk_id = id;
  // No rescored value here can reach 7, as a probability below 1 is raised by at most a tenth. A
  // score that was left untouched therefore shows up.
  c.score = 7;
  c.recency_days = days;
  if (breakdown) {
    ScoreBreakdown b;
    b.final_score = 7;
    c.score_breakdown = b;
  }
  return c;
}

TEST(RerankRescore, ProbabilityTimesAgeStep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<SearchCandidate> list = {
      candidate("three_days", 3, true), candidate("negative", -1, true), candidate("nan", nan, false),
      candidate("one_day", 1, true),    candidate("old", 365, true),
  };
  std::vector<SearchCandidate> out = {candidate("kept", 0, false)};
  // The pairs are deliberately out of index order: the output must follow them (0, 3, 1, 2, 4),
  // not the candidate list.
  apply_rerank_scores({{0, 0.0f}, {3, 2.0f}, {1, 0.0f}, {2, -1.0f}, {4, 0.0f}}, list, 0.1, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].chunk_id, "kept");  // appended, never replaced
  EXPECT_FALSE(out[0].reranked);

  // Expected scores are sigmoid(logit) × (1 + 0.1 × age step). A logit of 0 gives 0.5, so three
  // days with a step of 0.85 gives 0.5 × 1.085 = 0.5425; one day has step 1 and a year 0.25.
  const double p2 = 1 / (1 + std::exp(-2.0));
  const double pm1 = 1 / (1 + std::exp(1.0));
  const struct {
    const char* id;
    double score;
    std::optional<double> probability;
  } expected[] = {
      {"three_days", 0.5425, 0.5},
      {"one_day", p2 * 1.1, p2},
      {"negative", 0.5, 0.5},  // no age step: the pure probability
      {"nan", pm1, std::nullopt},
      {"old", 0.5 * 1.025, 0.5},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const SearchCandidate& c = out[i + 1];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(c.chunk_id, expected[i].id);
    EXPECT_NEAR(c.score, expected[i].score, 1e-12);
    EXPECT_TRUE(c.reranked);
    // An absent expected probability marks a candidate that came without a breakdown; rescoring
    // must not create one.
    ASSERT_EQ(c.score_breakdown.has_value(), expected[i].probability.has_value());
    if (c.score_breakdown) {
      // Despite its name, reranker_logit holds the probability after the sigmoid.
      EXPECT_NEAR(*c.score_breakdown->reranker_logit, *expected[i].probability, 1e-12);
      EXPECT_EQ(c.score_breakdown->final_score, c.score);
    }
  }
  // The input list is borrowed, not changed.
  EXPECT_EQ(list[0].score, 7);
  EXPECT_FALSE(list[0].reranked);
}

TEST(RerankRescore, PicksAreCopiedInPickOrder) {
  const std::vector<SearchCandidate> list = {candidate("a", 1, false), candidate("b", 1, false),
                                             candidate("c", 1, false)};
  std::vector<SearchCandidate> out;
  // Neither ascending nor complete, so a copy in list order or of the whole list would fail.
  const std::vector<std::size_t> picks = {2, 0};
  collect_picks(picks, list, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].chunk_id, "c");
  EXPECT_EQ(out[1].chunk_id, "a");
  EXPECT_EQ(list[2].chunk_id, "c");
}

// Packs floats into the byte form a card's embedding is stored in, four bytes per value in memory
// order.
std::vector<std::byte> blob(const std::vector<float>& v) {
  std::vector<std::byte> out(v.size() * sizeof(float));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace
}  // namespace orv::memory::search

namespace orv::memory::cards {
namespace {

CardRow row(std::int64_t id, std::optional<std::vector<std::byte>> embedding) {
  return CardRow{.id = id, .display_name = "Doc", .kind = "pdf", .chunk_count = 12,
                 .text = "card text", .embedding = std::move(embedding)};
}

TEST(CardScoring, UnclampedCosineOrZero) {
  // A unit vector along the first axis, so a card's expected cosine is its own first component
  // divided by its length.
  const std::vector<float> query = {1, 0};
  std::vector<CardRow> rows;
  rows.push_back(row(1, search::blob({2, 0})));
  rows.push_back(row(2, search::blob({-1, 0})));
  rows.push_back(row(3, search::blob({0, 1})));
  // Vectors of different widths cannot be compared and score 0 instead of failing, as do the zero
  // vector and the missing one below.
  rows.push_back(row(4, search::blob({1, 0, 0})));  // another width
  rows.push_back(row(5, search::blob({0, 0})));
  rows.push_back(row(6, std::nullopt));
  rows.push_back(row(7, search::blob({1, 1})));
  std::vector<CardHit> out;
  score_card_rows(std::move(rows), query, out);
  ASSERT_EQ(out.size(), 7u);
  // Row 1 is twice as long as the query yet scores 1, as length cancels out. Row 2 points the
  // opposite way and keeps its -1. Row 7 gives 1 / (√2 × 1).
  const double expected[] = {1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1 / std::sqrt(2.0)};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].source_id, static_cast<std::int64_t>(i + 1));
    EXPECT_NEAR(*out[i].score, expected[i], 1e-12);
    EXPECT_EQ(out[i].cosine, out[i].score);
    EXPECT_EQ(out[i].via, "subject");
    EXPECT_FALSE(out[i].evidence);
  }
  EXPECT_EQ(out[0].display_name, "Doc");
  EXPECT_EQ(out[0].kind, "pdf");
  EXPECT_EQ(out[0].chunk_count, 12);
  EXPECT_EQ(out[0].card, "card text");

  // An empty query matches nothing, whatever the card holds.
  std::vector<CardRow> one;
  one.push_back(row(1, std::vector<std::byte>{}));
  score_card_rows(std::move(one), std::span<const float>(), out);
  // The list still holds the seven earlier hits, so the new one is at the back.
  EXPECT_EQ(*out.back().score, 0.0);
}

}  // namespace
}  // namespace orv::memory::cards
