// Facts about the embedding models that the memory commands print and grade
// with: the default model's name and the similarity thresholds. Thread-safe
// while nothing changes the environment.
#pragma once

#include <string>
#include <string_view>

namespace orv::memory::embeddings {

// The default model, which serves whenever no other model is selected.
inline constexpr std::string_view kDefaultModel = "all-MiniLM-L6-v2";

// Three cosine thresholds that depend on how the model spreads its scores.
struct ModelThresholds {
  double relevance_floor;  // a hit below it is not relevant (`mem health` grades with it)
  double key_floor;        // lowest cosine at which a question key counts
  double rerank_skip;      // a first hit at or above it needs no reranking
  friend bool operator==(const ModelThresholds&, const ModelThresholds&) = default;
};

// Thresholds for a model by name: 0.3 / 0.35 / 0.75 for the default model,
// 0.4 / 0.68 / 0.92 for any other.
ModelThresholds thresholds_for(std::string_view model);

// The active model's thresholds.
ModelThresholds model_thresholds();

}  // namespace orv::memory::embeddings
