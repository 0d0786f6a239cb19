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

// At most `k` candidates in pick order. With `k` or fewer candidates the
// input comes back as it is; candidates missing from `embeddings` count as
// unlike everything.
std::vector<SearchCandidate> mmr_select(std::vector<SearchCandidate> candidates,
                                        const EmbeddingMap& embeddings, std::size_t k);

}  // namespace orv::memory::search
