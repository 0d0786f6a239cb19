// The analysis and server tools of orv's own MCP server: reports assembled
// from registered monitoring and research servers, the brain loader's
// intelligent query, the pass-through call of one tool on one registered
// server, and the list of registered servers.
//
// The reports start their servers for one call each and end them again; the
// pass-through goes through the process-wide connection pool (one child per
// stdio server) and the audited call. Every routine blocks its caller for
// the calls it makes; several may run at once.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::mcp_server {

struct ServerContext;

// The brain loader's answer to one query, as these tools read it.
struct QuerySection {
  std::string title;
  std::string content;
};
struct QueryReport {
  std::vector<QuerySection> sections;
  double execution_time_ms = 0.0;
};

// The brain loader sits above this layer, so the program hands its query in
// at start-up. Without one, the two query tools fail.
using IntelligentQuery = Result<QueryReport> (*)(const ServerContext& context,
                                                 std::string_view query);
void install_intelligent_query(IntelligentQuery run);

// One CPU probe: a server's launch command and arguments.
struct CpuProbe {
  std::string command;
  std::vector<std::string> args;
};

// Runs the probes one after the other (probe_cpu_info); one outcome per
// probe, in the same order. Never fails as a whole.
std::vector<Result<nlohmann::json>> run_probes(const std::vector<CpuProbe>& probes);

// The text of a tool result: the first content item's "text" when it is a
// string; nothing otherwise.
std::optional<std::string> result_text(const nlohmann::json& result);

Result<nlohmann::json> tool_system_analysis(const nlohmann::json& arguments,
                                            const ServerContext& context);
Result<nlohmann::json> tool_code_analysis(const nlohmann::json& arguments,
                                          const ServerContext& context);
Result<nlohmann::json> tool_error_debugging(const nlohmann::json& arguments,
                                            const ServerContext& context);
Result<nlohmann::json> tool_comprehensive_analysis(const nlohmann::json& arguments,
                                                   const ServerContext& context);
Result<nlohmann::json> tool_intelligent_query(const nlohmann::json& arguments,
                                              const ServerContext& context);
Result<nlohmann::json> tool_server_status(const nlohmann::json& arguments,
                                          const ServerContext& context);

// qc_server_tool over the process-wide pool of the context's database.
Result<nlohmann::json> tool_server_tool(const nlohmann::json& arguments,
                                        const ServerContext& context);
// The same over `pool` (whose database is the one looked in).
Result<nlohmann::json> server_tool_on(connection_pool::ConnectionPool& pool,
                                      const nlohmann::json& arguments);

}  // namespace orv::mcp_server
