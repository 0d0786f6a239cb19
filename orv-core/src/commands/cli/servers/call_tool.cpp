// The `call-tool` verb: routing, the guards before the call, the report.
#include "cli/servers/call_tool.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/servers/call.h"
#include "connection_pool/pool.h"
#include "db/core_path.h"
#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "mutation_dedup/mutation_dedup.h"
#include "project/output.h"
#include "tool_call/pipeline.h"
#include "tool_router/tool_router.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "work_logger/work_logger.h"

namespace orv::cli::servers {
namespace {

using nlohmann::json;
using tool_router::ToolRouter;

// The server name under which orv's own tools are logged and guarded.
constexpr std::string_view kOwnServer = "orv-core";

// Calls a tool by name alone, finding the server for it, and reports the outcome. call_tool_routed
// parses the arguments, then sends names starting with "qc_" to call_own_tool and the rest through
// the router in call_routed_tool; both return an Outcome. Both pass the phone gate before the tool
// can run, and a refusal there ends the process. A success is logged and reported to the router, a
// held repeat prints its skip line, and a failure lists the servers that offer the tool before the
// error is returned.
bool debug_on() { return std::getenv("DEBUG") != nullptr; }

// DEBUG counts as on whenever it is set, even to an empty value. These lines go through the error
// output, apart from the result.
void diagnostic(const std::string& line) {
  if (debug_on()) project::print_error_text(line);
}

// What one attempt came to: a value to print, a held repeat, or an error.
struct Outcome {
  json value;
  bool held = false;
};

// The phone gate ends the process as `call` does: the refusal is the whole
// answer and nothing else may run.
tool_call::Clearance pass_phone_gate(std::string_view server, std::string_view tool, const json& arguments) {
  // The gate takes text, so the parsed arguments are written out again; absent arguments therefore
  // reach it as "{}".
  auto gate = tool_call::check_gate(server, tool, arguments.dump());
  if (auto* refusal = std::get_if<std::string>(&gate)) {
    project::print_text(*refusal + "\n");
    project::flush_stdout();
    std::exit(2);
  }
  return std::get<tool_call::Clearance>(std::move(gate));
}

void log_route(const CallRoad& run, std::string_view tool, std::string_view server) {
  auto logger = work_logger::WorkLogger::open(db::core_db_path(run.project_root));
  (void)work_logger::log_routing_blocking(logger, tool, server);
}

// This path does not go through the tool-call pipeline, so it makes the duplicate check itself,
// after the gate and before the tool runs.
Result<Outcome> call_own_tool(const CallRoad& run, std::string_view tool, const json& arguments) {
  // The clearance is not needed here: a refusal exits inside the call, so returning at all means
  // the gate was passed.
  pass_phone_gate(kOwnServer, tool, arguments);
  // False means a repeat that must not run again; the outcome is then marked as held.
  if (!mutation_dedup::check_duplicate(run.database, kOwnServer, tool, arguments)) {
    return Outcome{mutation_dedup::skip_result(kOwnServer, tool), true};
  }
  auto answer = run_own_tool(run, tool, arguments);
  if (!answer) return fail(std::move(answer.error()));
  if (!answer->has_value()) {
    return fail(fmt::format("Tool '{}' not found on any connected server", tool));
  }
  return Outcome{std::move(**answer)};
}

Result<Outcome> call_routed_tool(const CallRoad& run, ToolRouter& router,
                                 std::string_view tool, const json& arguments,
                                 std::string& server) {
  auto decision = router.find_best_server(tool);
  if (!decision) return fail(std::move(decision.error()));
  // Handed back through the reference before the call is made, because the caller needs the name
  // for the skip line and the log.
  server = decision->server_name;
  diagnostic(fmt::format("📡 Routing to server: {} ({})\n", server, decision->reason));
  if (!decision->alternatives.empty()) {
    diagnostic(fmt::format("📋 Alternative servers: {}\n", fmt::join(decision->alternatives, ", ")));
  }
  // The gate has to wait for the routing, since it judges the server together with the tool, and
  // the pipeline below requires its clearance.
  const tool_call::Clearance cleared = pass_phone_gate(server, tool, arguments);
  auto answer = tool_call::call(tool_call::Road{run.pool, &run.database},
                                tool_call::Request{server, std::string(tool), arguments, run.project_root}, cleared);
  if (!answer) return fail(std::move(answer.error().error));
  return Outcome{std::move(answer->value), answer->held};
}

}  // namespace

Status call_tool_routed(const CallRoad& run, std::string_view tool,
                        const std::optional<std::string>& args, bool verbose) {
  project::print_text(fmt::format("🚀 Calling tool: {} (with auto-routing)\n", tool));
  ToolRouter router(run.database, run.pool);

  json arguments = json::object();
  // Absent or blank arguments become an empty object; unlike `call`, nothing is generated. Text
  // that does not parse returns at once, before any routing and without the hints printed for a
  // failed call.
  if (args && !util::trim(*args).empty()) {
    auto parsed = util::parse_json(*args);
    if (!parsed) return fail(std::move(parsed.error()));
    arguments = std::move(*parsed);
  }

  if (verbose) project::print_text(fmt::format("🔍 Finding best server for tool: {}\n", tool));
  diagnostic(fmt::format("⚡ Auto-routing tool call: {}\n", tool));

  Result<Outcome> outcome;
  std::string server;
  // Own tools skip the router, so the server name is set by hand for the skip line, the log and
  // the use record.
  if (tool.size() >= 3 && tool.starts_with("qc_")) {
    server = kOwnServer;
    outcome = call_own_tool(run, tool, arguments);
  } else {
    outcome = call_routed_tool(run, router, tool, arguments, server);
  }

  if (outcome && outcome->held) {
    // As `call` answers a held repeat: the skip line, no row, success.
    project::print_text(mutation_dedup::skip_text(server, tool) + "\n");
    return {};
  }
  if (outcome) {
    // Done for successful calls alone and before the value is written out, so a call whose answer
    // cannot be serialised is still logged and recorded.
    log_route(run, tool, server);
    router.record_use(tool, server);
    std::string pretty;
    try {
      pretty = outcome->value.dump(2);
    } catch (const std::exception& e) {
      // The tool itself succeeded here, so this error leaves without the failure report and its
      // list of servers.
      return fail(e.what());
    }
    project::print_text("✅ Tool call successful!\n📤 Result:\n" + pretty + "\n");
    return {};
  }

  // The whole text, causes included, as the closing "Error: " line shows it.
  project::print_text(fmt::format("❌ Tool call failed: {}\n", outcome.error().chain()));
  // The list is an extra: if the lookup fails or finds no server it is left out, and the call's
  // own error stays the one returned.
  if (auto providers = router.find_servers_for_tool(tool); providers && !providers->empty()) {
    std::string listing = "💡 Available servers with this tool:\n";
    for (const auto& provider : *providers) {
      listing += fmt::format("  • {} ({})\n", provider.server_name,
                             tool_router::health_text(provider.health));
    }
    project::print_text(listing);
  }
  project::print_text("💡 Try 'orv-core all-tools' to see all available tools\n");
  // Moved out last, because the failure line above still reads the error's chain.
  return fail(std::move(outcome.error()));
}

}  // namespace orv::cli::servers
