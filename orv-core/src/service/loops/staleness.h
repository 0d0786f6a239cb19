// The staleness watch's finding for a stored fact that nothing has confirmed
// for long: the question to the person, the fact's class in plain words, its
// age, and the evidence. Which facts qualify is the watch's own choice.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loops/finding.h"

namespace orv::loops {

// One stale fact as the watch hands it over.
struct StaleFact {
  std::string chunk_id;
  std::string text;
  std::string tag;  // the chunk's chunk_tag
  std::int64_t age_days = 0;
  std::int64_t importance = 0;
};

// The words and horizon of one tag (compared exactly): DECISION "decision"
// 270, IDENTITY "fact about you" 365, PREF "preference" 180, DEPENDENCY
// "belief" 90; any other tag "belief" without a horizon.
struct FactClass {
  std::string_view word;
  std::optional<std::int64_t> horizon_days;
};
FactClass fact_class(std::string_view tag);

// Appends one "staleness" finding per fact, in order, to `out` while
// `wanted` is above zero, counting it down by one per finding.
void add_staleness_findings(std::span<const StaleFact> facts, std::string_view label,
                            std::size_t& wanted, std::vector<Finding>& out);

}  // namespace orv::loops
