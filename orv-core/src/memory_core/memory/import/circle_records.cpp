// Writing a circle fact as JSON.
#include "memory/import/circle_records.h"

#include "util/json_instances.h"

namespace orv::memory::import::circle {

// Builds the JSON object key by key; ordered_json keeps insertion order, so the order of these
// assignments is the written order.
nlohmann::ordered_json fact_json(const Fact& fact) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = fact.id;
  out["text"] = fact.text;
  if (fact.tag) out["tag"] = *fact.tag;
  if (fact.said_by) out["said_by"] = *fact.said_by;
  return out;
}

}  // namespace orv::memory::import::circle
