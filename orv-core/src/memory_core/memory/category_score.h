// How much a chunk reads as a durable, curated fact (category_score), and
// the discount of work-log memories as they age (status_age_multiplier).
// Both read their settings from the environment at every call; reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::memory::search {

// In [0, 1]: 0.7 for a curated path ("memory/", "/memory.md"), else 0.35;
// +0.2 for a fact marker in the text ("decision:", ...); +0.1 under
// ".orv/workspace"; times ORV_MEMORY_W_HEARTBEAT (0.3) for heartbeat texts.
double category_score(std::string_view path, std::string_view text);

// 1.0 unless the tag is of the work-log class; then the factor of the age
// band (up to 7, 30, 90 days, older; NaN counts as older), each overridable
// by its ORV_MEMORY_STATUS_AGE_* variable in [0, 1].
double status_age_multiplier(const std::optional<std::string>& chunk_tag, double age_days);

}  // namespace orv::memory::search
