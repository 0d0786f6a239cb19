// Rescoring after the cross-encoder, pick copies after MMR, and card
// scoring. The age steps are the blend's recency factor, so a reranked
// candidate keeps the same preference for fresh memories.
#include "memory/rerank_rescore.h"

#include <cmath>
#include <utility>

#include "memory/score_blend.h"
#include "memory/search_db.h"
#include "memory/vector_legs.h"

namespace orv::memory::search {

void apply_rerank_scores(std::vector<RerankScore> scores, std::span<const SearchCandidate> candidates,
                         double w_recency, std::vector<SearchCandidate>& out) {
  out.reserve(out.size() + scores.size());
  for (const RerankScore& pair : scores) {
    SearchCandidate copy = candidates[pair.index];
    const double probability = 1.0 / (1.0 + std::exp(-static_cast<double>(pair.score)));
    const double score = probability * (1.0 + w_recency * recency_factor(copy.recency_days));
    copy.score = score;
    copy.reranked = true;
    if (copy.score_breakdown) {
      copy.score_breakdown->reranker_logit = probability;
      copy.score_breakdown->final_score = score;
    }
    out.push_back(std::move(copy));
  }
}

void collect_picks(std::span<const std::size_t> picks, std::span<const SearchCandidate> candidates,
                   std::vector<SearchCandidate>& out) {
  out.reserve(out.size() + picks.size());
  for (const std::size_t index : picks) out.push_back(candidates[index]);
}

}  // namespace orv::memory::search

namespace orv::memory::cards {

void score_card_rows(std::vector<CardRow> rows, std::span<const float> query,
                     std::vector<CardHit>& out) {
  out.reserve(out.size() + rows.size());
  for (CardRow& row : rows) {
    double similarity = 0;
    // Unlike the memory legs this is not clamped: a card pointing away from
    // the query ranks below one that is merely unrelated.
    if (row.embedding) similarity = search::unclamped_cosine(search::decode_embedding(*row.embedding), query);
    CardHit hit;
    hit.source_id = row.id;
    hit.display_name = std::move(row.display_name);
    hit.kind = std::move(row.kind);
    hit.chunk_count = row.chunk_count;
    hit.card = std::move(row.text);
    hit.score = similarity;
    hit.cosine = similarity;
    hit.via = "subject";
    out.push_back(std::move(hit));
  }
}

}  // namespace orv::memory::cards
