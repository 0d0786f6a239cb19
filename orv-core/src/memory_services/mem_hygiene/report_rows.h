// The JSON rows of the memory hygiene report: per scope, and per rule with
// its count. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <vector>

namespace orv::mem_hygiene {

struct ScopeCounts {
  std::string scope;
  std::int64_t personal_facts = 0;
  std::int64_t not_standing_alone = 0;
};

struct RuleCount {
  std::string rule;
  std::int64_t count = 0;
};

// One {"scope", "personal_facts", "not_standing_alone"} object per row, in
// order; written with the keys sorted, like every JSON object.
std::vector<nlohmann::json> scope_rows(std::span<const ScopeCounts> rows);

// One {"rule", "count"} object per row, in order; a count of 0 is written.
std::vector<nlohmann::json> rule_count_rows(std::span<const RuleCount> rows);

}  // namespace orv::mem_hygiene
