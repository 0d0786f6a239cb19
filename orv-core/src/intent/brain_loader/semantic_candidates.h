// The semantic pass of routing: the tools whose stored intent embeddings lie
// close in meaning to a sentence, as routed intent candidates.
// (`BrainLoader::semantic_intent_candidates`, which embeds the sentence and
// reads the stored rows, is declared in loader.h.)
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "brain_loader/records.h"
#include "db/rows_core.h"

namespace orv::brain_loader {

// The cosine similarity of two vectors of one length, computed in double
// precision and clamped to [0, 1]; none for an empty or mismatched pair, a
// zero vector or a result that is not a number.
std::optional<double> clamped_cosine(std::span<const float> a, std::span<const float> b);

// The candidates of stored rows for a sentence vector: rows scoring above
// 0.3 (strictly), one entry per server and tool holding its best row's
// score and source text, keyword = source text, no stored parameters, phase
// 0; best first, equal scores in the order their entries were first made.
std::vector<IntentMatch> rank_semantic_rows(std::span<const float> sentence,
                                            const std::vector<db::IntentEmbedding>& rows);

}  // namespace orv::brain_loader
