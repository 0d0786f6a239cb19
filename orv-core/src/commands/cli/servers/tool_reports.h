// The reports of where tools live: `find-tool`, `all-tools` and
// `routing-stats`, each over the tool router the command built.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::tool_router {
class ToolRouter;
}

namespace orv::cli::servers {

// The providers of one tool with their health, description and parameter
// names. Finding none is not an error.
Status find_tool(tool_router::ToolRouter& router, std::string_view tool);
// Every tool, flat in byte order of the names or grouped by server.
Status list_all_tools(tool_router::ToolRouter& router, bool by_server, bool detailed);
// The router's counts and the tools that several servers offer.
Status routing_stats(tool_router::ToolRouter& router);

}  // namespace orv::cli::servers
