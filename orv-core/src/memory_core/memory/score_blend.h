// Fusing the vector and keyword hit lists of one memory search into one
// scored candidate per chunk (weighted reciprocal-rank fusion), and the small
// weights and factors the other scoring steps share. Every setting is read
// from the environment at each call; nothing is cached. Reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_candidate.h"

namespace orv::memory::search {

// The variable as a decimal number when it is set, parses whole (no
// trimming), is finite and not negative; else `fallback`.
double env_weight(std::string_view name, double fallback);

// What the blend keeps per chunk while walking both lists.
struct FusedEntry {
  std::optional<double> vector_similarity;
  std::string path;
  std::string text;
  std::optional<std::string> scope;
  std::optional<std::string> chunk_tag;
  std::optional<std::string> created_at;
  std::optional<std::string> project_id;
  double rrf = 0;
  double recency_days = 0;
  bool in_vector = false;
  bool in_keyword = false;
  bool pinned = false;
};

// The stepped recency factor of an age in days: 1.0 up to 1, 0.85 up to 7,
// 0.65 up to 30, 0.45 up to 90, 0.25 beyond; 0 for NaN, infinite or negative.
double recency_factor(double days);

// One candidate from a fused entry: score = rrf × (1 + recency × w_recency +
// category × w_category) + 0.02 when both lists found the chunk. A score
// breakdown only when `explain`.
SearchCandidate build_candidate(const std::string& chunk_id, const FusedEntry& entry,
                                double w_recency, double w_category, bool explain);

// One candidate per distinct chunk id of the two lists (each best first).
// Candidates come out in the order their chunk was first seen, vector list
// first; callers sort them.
std::vector<SearchCandidate> blend_scores(std::vector<LegHit> vector_hits,
                                          std::vector<LegHit> keyword_hits, bool explain);

// The penalty of imported, document and captured memories, by scope prefix.
double trust_multiplier(const std::optional<std::string>& scope);

// The factor of a memory another one supersedes (ORV_MEMORY_SUPERSEDED,
// trimmed, in [0, 1]; else 0.5).
double superseded_multiplier();

// The bonus of a chunk tag, overridable per tag by ORV_MEMORY_TAG_BIAS_<tag>.
double tag_bias(const std::optional<std::string>& chunk_tag);

// The variable, trimmed, as a decimal number in [0, 1]; else `fallback`.
double env_unit_interval(std::string_view name, double fallback);

}  // namespace orv::memory::search
