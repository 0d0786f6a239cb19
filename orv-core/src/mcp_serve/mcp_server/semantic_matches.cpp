// Semantic skill matches as entries of the skill-search tool's answer.
#include "mcp_server/semantic_matches.h"

#include <cmath>

#include "util/json_instances.h"

namespace orv::mcp_server {

namespace {
constexpr double kScoreFloor = 0.15;
}

std::vector<nlohmann::json> semantic_match_entries(std::vector<SemanticMatch> matches,
                                                   const std::set<std::string>& keyword_names) {
  std::vector<nlohmann::json> entries;
  for (auto& [name, score] : matches) {
    if (keyword_names.contains(name)) continue;
    // Written so that NaN, which compares false, is left out too.
    if (!(score > kScoreFloor)) continue;
    const double rounded = std::round(score * 1000.0) / 1000.0;
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = std::move(name);
    entry["semantic_score"] = std::isfinite(rounded) ? nlohmann::json(rounded) : nlohmann::json();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace orv::mcp_server
