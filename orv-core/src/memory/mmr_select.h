// Picking the final candidates of a memory search by maximal marginal
// relevance, so that near-identical memories do not crowd out different
// ones. Relevance is the candidate's score, redundancy its highest cosine to
// an embedding already picked. Reads ORV_MEMORY_MMR_LAMBDA at each call.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/search_candidate.h"

namespace orv::memory::search {

using EmbeddingMap = std::unordered_map<std::string, std::vector<float>>;

// Cosine of two embeddings summed in double, clamped into [0, 1]; 0 when
// the lengths differ, are 0, or a norm is 0.
double mmr_cosine(const std::vector<float>& a, const std::vector<float>& b);

// At most `k` candidates in pick order. With `k` or fewer candidates the
// input comes back as it is; candidates missing from `embeddings` count as
// unlike everything.
std::vector<SearchCandidate> mmr_select(std::vector<SearchCandidate> candidates,
                                        const EmbeddingMap& embeddings, std::size_t k);

}  // namespace orv::memory::search
