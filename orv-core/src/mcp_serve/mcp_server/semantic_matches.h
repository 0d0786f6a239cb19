// The "semantic_matches" list of the skill-search tool: the semantic skill
// matches that the keyword search did not already find and that score above
// the floor. Pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orv::mcp_server {

// A skill name and its similarity score.
using SemanticMatch = std::pair<std::string, double>;

// One {"name":…,"semantic_score":…} object per match that stays, in the order
// of `matches`: a match is left out when `keyword_names` holds its name (exact
// bytes) or its score is not above 0.15 (NaN included). The score is written
// rounded to three decimals (halves away from zero), or null when that is not
// finite.
std::vector<nlohmann::json> semantic_match_entries(std::vector<SemanticMatch> matches,
                                                   const std::set<std::string>& keyword_names);

}  // namespace orv::mcp_server
