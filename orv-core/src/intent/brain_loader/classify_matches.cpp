// The keyword matches of a sentence as one routing decision.
#include "brain_loader/classify_matches.h"

#include <set>
#include <string_view>
#include <utility>

namespace orv::brain_loader {

using router_v2::RouteKind;

namespace {

bool distinct_targets(const std::vector<IntentMatch>& matches) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& m : matches)
    if (!seen.emplace(m.server_name, m.tool_name).second) return false;
  return true;
}

}  // namespace

MatchClassification classify_matches(const std::vector<IntentMatch>& matches, bool prefer_top,
                                     bool multi) {
  if (matches.empty()) return {};

  const IntentMatch* skill = nullptr;
  for (const auto& m : matches)
    if (m.tool_name == "qc_load_skill" && m.confidence >= 0.5f &&
        (skill == nullptr || m.confidence >= skill->confidence))
      skill = &m;
  if (skill != nullptr) return {RouteKind::Confident, {*skill}};

  if (multi && matches.size() >= 2 && distinct_targets(matches)) {
    bool all_strong = true;
    for (const auto& m : matches) all_strong = all_strong && m.confidence >= 0.5f;
    if (all_strong) return {RouteKind::Confident, matches};
  }

  // `!(x >= 0.3)` reads NaN as too weak as well.
  if (!(matches.front().confidence >= 0.3f)) return {};

  std::size_t run = 1;
  while (run < matches.size() && matches[run - 1].confidence - matches[run].confidence <= 0.1f) ++run;
  while (run > 1 && matches[run - 1].confidence < 0.3f) --run;

  if (run == 1 || matches[0].confidence - matches[1].confidence > 0.15f || prefer_top)
    return {RouteKind::Confident, {matches.front()}};
  return {RouteKind::Ambiguous, std::vector<IntentMatch>(matches.begin(), matches.begin() + run)};
}

}  // namespace orv::brain_loader
