// The structured-output lane: one named JSON task sent with the provider's
// native schema enforcement, its reply parsed and validated. It never falls
// back by itself; on any error the caller takes its own prompt/salvage path.
//
// A lane whose enforcement a provider rejected once is demoted for the rest
// of the process (later calls fail at once). Safe from many threads; the
// set of demoted lanes is locked only for one lookup or insertion.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::structured {

// The validated JSON value of the lane's reply. Blocks for the LLM call.
Result<nlohmann::json> call_lane(const config::memory_config::MemoryConfig& config,
                                 std::string_view user, std::optional<std::string_view> system,
                                 std::string_view lane);

// Whether `lane` was demoted in this process.
bool lane_demoted(std::string_view lane);

}  // namespace orv::structured
