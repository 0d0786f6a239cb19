// The retrieval bench's reading of a search answer: the text and score of
// each hit, limited to a scope prefix when the bench is run for one scope.
// Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::retrieval_bench {

struct ScopedHit {
  std::string text;    // the hit's "text" when it is a string, else empty
  double score = 0.0;  // its "score" when it is a JSON number, else 0
  friend bool operator==(const ScopedHit&, const ScopedHit&) = default;
};

// The hits of `hits` (a JSON array; anything else holds none), in order.
// With a `prefix`, only the hits whose "chunk_scope" is a string starting
// with it are kept; a hit without one is dropped.
std::vector<ScopedHit> scoped_hits(const nlohmann::json& hits,
                                   const std::optional<std::string_view>& prefix);

}  // namespace orv::retrieval_bench
