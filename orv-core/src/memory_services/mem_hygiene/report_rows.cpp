// Rows of the memory hygiene report.
#include "mem_hygiene/report_rows.h"

#include "util/json_instances.h"

namespace orv::mem_hygiene {

// Turns counted rows into JSON objects one for one and in the order given, so any sorting has to
// be done before the call.
std::vector<nlohmann::json> scope_rows(std::span<const ScopeCounts> rows) {
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (const ScopeCounts& r : rows) {
    out.push_back(nlohmann::json{{"scope", r.scope},
                                 {"personal_facts", r.personal_facts},
                                 {"not_standing_alone", r.not_standing_alone}});
  }
  return out;
}

// No rows give an empty vector, which the report shows as an empty array.
std::vector<nlohmann::json> rule_count_rows(std::span<const RuleCount> rows) {
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (const RuleCount& r : rows)
    out.push_back(nlohmann::json{{"rule", r.rule}, {"count", r.count}});
  return out;
}

}  // namespace orv::mem_hygiene
