// List-building steps that turn index lists produced elsewhere into new
// lists: rescoring the candidates the cross-encoder scored, copying the
// candidates MMR picked, and scoring document cards against the card
// query's embedding. Pure and reentrant; the indices handed in come from
// steps over the same list and are in range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/reranker.h"
#include "memory/search_candidate.h"

namespace orv::memory::search {

// One copy per reranker pair, in pair order, appended to `out`: score =
// sigmoid(logit) × (1 + w_recency × age step), `reranked` set, and the
// breakdown's `reranker_logit` (the probability) and `final_score` updated.
void apply_rerank_scores(std::vector<RerankScore> scores, std::span<const SearchCandidate> candidates,
                         double w_recency, std::vector<SearchCandidate>& out);

// A copy of each picked candidate, in pick order, appended to `out`.
void collect_picks(std::span<const std::size_t> picks, std::span<const SearchCandidate> candidates,
                   std::vector<SearchCandidate>& out);

}  // namespace orv::memory::search

namespace orv::memory::cards {

// One card as read for matching (columns of the card list, in order).
struct CardRow {
  std::int64_t id = 0;  // the source's id
  std::string display_name;
  std::string kind;
  std::int64_t chunk_count = 0;
  std::string text;
  // Little-endian float32s; absent when NULL or unreadable.
  std::optional<std::vector<std::byte>> embedding;
};

// One matched document.
struct CardHit {
  std::int64_t source_id = 0;
  std::string display_name;
  std::string kind;
  std::int64_t chunk_count = 0;
  std::string card;
  std::optional<double> score;
  std::optional<double> cosine;
  std::optional<std::string> via;       // the lane that found it
  std::optional<std::string> evidence;  // the excerpt that supports it
};

// One hit per row, in row order, appended to `out`: the unclamped cosine
// between the card's vector and `query` (0 without a usable vector) as both
// scores, via "subject".
void score_card_rows(std::vector<CardRow> rows, std::span<const float> query,
                     std::vector<CardHit>& out);

}  // namespace orv::memory::cards
