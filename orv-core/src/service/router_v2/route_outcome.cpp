// Classifying ranked route candidates, and the stored-embedding leg.
#include "router_v2/route_outcome.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "memory/embeddings.h"
#include "router_v2/semantic_matches.h"
#include "util/env.h"

namespace orv::router_v2 {

// Reduces scored tool candidates to a confident, ambiguous or missing match. semantic_outcome
// embeds the query, collects stored tools close to it and passes them to classify, which decides
// from scores and tool names alone. classify never sorts, so its input must arrive best first.
std::string_view kind_name(RouteKind kind) {
  switch (kind) {
    case RouteKind::Confident:
      return "confident";
    case RouteKind::Ambiguous:
      return "ambiguous";
    case RouteKind::NoMatch:
      break;
  }
  return "nomatch";
}

RouteOutcome classify(std::vector<RouteCandidate> candidates) {
  // `!(score >= 0.5)` drops NaN as well.
  std::erase_if(candidates, [](const RouteCandidate& c) { return !(c.score >= 0.5f); });
  if (candidates.empty()) return {};

  // A skill loader that passes the floor wins over better scores: at 0.55 it beats another tool at
  // 0.95. Among several, >= keeps the later one on equal scores.
  const RouteCandidate* skill = nullptr;
  for (const auto& c : candidates)
    if (c.tool_name == "qc_load_skill" && (skill == nullptr || c.score >= skill->score)) skill = &c;
  if (skill != nullptr) return {RouteKind::Confident, {*skill}};

  if (candidates.size() == 1) return {RouteKind::Confident, std::move(candidates)};

  bool repeated = false;
  // The views point into the candidates' strings, so the set may be consulted only while that
  // vector stays unchanged.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& c : candidates) {
    if (!seen.emplace(c.server_name, c.tool_name).second) {
      repeated = true;
      break;
    }
  }
  // Scores 0.90 and 0.70 differ by 0.20, so only the first is kept. With 0.80 and 0.70 the gap is
  // 0.10 and all candidates stay, ambiguous only if some server and tool pair occurs twice.
  const float gap = candidates[0].score - candidates[1].score;
  if (gap > 0.15f) {
    candidates.resize(1);
    return {RouteKind::Confident, std::move(candidates)};
  }
  return {repeated ? RouteKind::Ambiguous : RouteKind::Confident, std::move(candidates)};
}

// Exactly "1" switches the leg on; an unset variable, "true" or "01" leaves it off.
bool semantic_leg_enabled(std::optional<std::string_view> value) { return value && *value == "1"; }

bool semantic_leg_enabled() {
  const auto value = env::get("ORV_ROUTER_V2_SHADOW_SEMANTIC");
  return semantic_leg_enabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

RouteOutcome semantic_outcome(db::Database& db, std::string_view query) {
  auto vector = memory::embeddings::embed_single(query);
  // A failed embedding, an empty vector and a failed lookup below all give the same default
  // outcome, so the caller can't tell them apart.
  if (!vector || vector->empty()) return {};
  // Rows of another width score 0 and so stay below the floor.
  auto matches = semantic_tool_matches(db, *vector, kSemanticCandidateFloor,
                                       std::numeric_limits<std::size_t>::max());
  if (!matches) return {};
  std::vector<RouteCandidate> candidates;
  candidates.reserve(matches->size());
  for (auto& m : *matches)
    candidates.push_back({std::move(m.server_name), std::move(m.tool_name), std::move(m.source_text), m.score});
  return classify(std::move(candidates));
}

}  // namespace orv::router_v2
