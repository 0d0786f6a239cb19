// The regression-set rules; see regression.h.
#include "mem_health/regression.h"

#include <algorithm>

#include "util/json_instances.h"

namespace orv::mem_health {

std::optional<Regression> regression_entry(const MissedQuestion& missed,
                                           std::span<const SampledFact> sampled,
                                           std::string_view today) {
  // The search stops at the first fact with this id, so a later fact sharing the id is ignored;
  // ids compare byte for byte, case included.
  const auto fact = std::ranges::find(sampled, missed.fact_id, &SampledFact::id);
  if (fact == sampled.end()) return std::nullopt;
  return Regression{fact->id, fact->expect, missed.question, std::string(today), false};
}

std::vector<std::string> still_failing_ids(std::span<const nlohmann::json> entries) {
  std::vector<std::string> ids;
  for (const nlohmann::json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto recovered = entry.find("recovered");
    // The type is checked before get<bool>, which throws on a non-boolean, so an entry whose
    // "recovered" is the text "true" still counts as failing.
    if (recovered != entry.end() && recovered->is_boolean() && recovered->get<bool>()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace orv::mem_health
