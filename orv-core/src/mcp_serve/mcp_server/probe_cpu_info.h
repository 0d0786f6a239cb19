// The CPU probe of the system analysis: a registered monitoring server
// started for one call of its "get_cpu_info" tool and ended again.
//
// Blocks its caller for the whole exchange. Each probe owns its child, so
// probes run side by side on threads of their own share nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_server {

// Starts `command` with `args` (mcp_client::spawn_stdio_server), calls
// "get_cpu_info" with {} and ends the child whatever the outcome: the
// call's result, or the start or call failure.
Result<nlohmann::json> probe_cpu_info(std::string_view command, const std::vector<std::string>& args);

}  // namespace orv::mcp_server
