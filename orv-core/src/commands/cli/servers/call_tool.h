// The `call-tool` verb: a tool named without its server, routed by the tool
// router to a server that offers it, or run in process when it is one of
// orv's own `qc_` tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/servers/call.h"
#include "util/error.h"

namespace orv::cli::servers {

// Prints the routing and the result. The phone gate and the duplicate hold
// stand before the call: a gate refusal prints the gate's text and ends the
// process with status 2, a held repeat prints its skip line and succeeds. A
// failed call lists the servers known to offer the tool and returns the
// call's error.
Status call_tool_routed(const CallRoad& run, std::string_view tool,
                        const std::optional<std::string>& args, bool verbose);

}  // namespace orv::cli::servers
