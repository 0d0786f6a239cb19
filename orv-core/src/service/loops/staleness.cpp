#include "loops/staleness.h"

#include <fmt/format.h>

#include "loops/display_text.h"
#include "util/age_phrase.h"
#include "util/json_instances.h"

namespace orv::loops {

FactClass fact_class(std::string_view tag) {
  if (tag == "DECISION") return {"decision", 270};
  if (tag == "IDENTITY") return {"fact about you", 365};
  if (tag == "PREF") return {"preference", 180};
  if (tag == "DEPENDENCY") return {"belief", 90};
  return {"belief", std::nullopt};
}

void add_staleness_findings(std::span<const StaleFact> facts, std::string_view label,
                            std::size_t& wanted, std::vector<Finding>& out) {
  for (const StaleFact& fact : facts) {
    if (wanted == 0) return;
    const FactClass cls = fact_class(fact.tag);
    nlohmann::ordered_json evidence = nlohmann::ordered_json::object();
    evidence["chunk_id"] = fact.chunk_id;
    evidence["tag"] = fact.tag;
    evidence["age_days"] = fact.age_days;
    evidence["horizon_days"] = cls.horizon_days ? nlohmann::ordered_json(*cls.horizon_days)
                                                : nlohmann::ordered_json(nullptr);
    evidence["importance"] = fact.importance;
    out.push_back(Finding{
        .loop_name = "staleness",
        .subject = "chunk:" + fact.chunk_id,
        .label = std::string(label),
        .severity = "info",
        .title = "Does this still hold? \"" + clip_for_display(fact.text) + "\"",
        .detail = fmt::format("Recorded as a {} {} ago, and nothing has confirmed it since.",
                              cls.word, util::age_phrase(fact.age_days)),
        .evidence_json =
            evidence.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
    });
    --wanted;
  }
}

}  // namespace orv::loops
