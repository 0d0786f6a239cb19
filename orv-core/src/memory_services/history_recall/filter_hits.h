// Choosing which memory hits of an as-of recall become "memory" lines of
// the history section. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::history_recall {

// The source label of the lines made from these hits.
inline constexpr std::string_view kMemorySource = "memory";

// What the choice looks at in one hit.
struct HitView {
  std::string_view text;
  std::optional<double> similarity;  // the vector similarity, when scored
};

// The positions in `hits`, in order, of the hits to use: those whose
// lower-cased text contains one of `terms` (empty terms ignored) or whose
// similarity is at least 0.5; at most `limit` of them.
std::vector<std::size_t> filter_hits(std::span<const std::string> terms,
                                     std::span<const HitView> hits, std::size_t limit);

}  // namespace orv::history_recall
