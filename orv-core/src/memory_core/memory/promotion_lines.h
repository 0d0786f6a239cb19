// Which candidate lines memory promotion keeps: short lines and lines that
// memory already says are dropped, the rest scored by position and quality,
// ranked, and cut where the scores fall off. Thread-safe; the measures
// decide whether it touches the embedding model.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::search {

// The measures a selection uses; the defaults are memory_flush's.
struct PromotionMeasures {
  // (lower-cased candidate, existing line) → 0..1
  std::function<double(std::string_view, std::string_view)> lexical_similarity;
  // (lower-cased candidate, existing lines) → meaning already present
  std::function<bool(std::string_view, const std::vector<std::string>&)> semantic_duplicate;
  // (trimmed candidate) → quality
  std::function<double(std::string_view)> line_quality;
  // the most lines ever returned, 1..100
  std::size_t top_k = 5;
};

PromotionMeasures default_promotion_measures();

// The candidates worth promoting, best first, each trimmed of surrounding
// white space. `candidates` in the caller's order (earlier lines score up to
// 0.3 more); `existing` is the memory text already held. Never fails.
std::vector<std::string> select_promotion_lines(const std::vector<std::string>& candidates,
                                                std::string_view existing);
std::vector<std::string> select_promotion_lines(const std::vector<std::string>& candidates,
                                                std::string_view existing,
                                                const PromotionMeasures& measures);

}  // namespace orv::memory::search
