// One JSON array of records' JSON forms, in the order given: how the board
// verbs print a listing with --json.
#pragma once

#include <vector>

#include "util/json_instances.h"

namespace orv::cli::board {

// Each record's form comes from its own `to_json` (found beside the record).
template <class Record>
nlohmann::ordered_json json_array(const std::vector<Record>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return out;
}

}  // namespace orv::cli::board
