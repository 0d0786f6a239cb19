// The steps of a tool call, in their one order; see pipeline.h.
#include "tool_call/pipeline.h"

#include <fmt/format.h>

#include "brain_loader/output_paths.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "mcp_client/universal_client.h"
#include "mutation_dedup/mutation_dedup.h"
#include "project/output.h"
#include "text_gate/text_gate.h"
#include "tool_call/session_calls.h"
#include "util/env.h"
#include "util/json.h"
#include "worker/client.h"

namespace orv::tool_call {
namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

// A worker call waits for the tool's own limit (30 seconds when it has
// none) and some slack for the worker's own hop.
constexpr std::int64_t kDefaultToolSeconds = 30;
constexpr std::int64_t kWorkerSlackSeconds = 5;

std::unexpected<Failure> stopped(Stage stage, Error error) {
  return std::unexpected(Failure{stage, std::move(error)});
}

void debug_line(const Request& request, std::string_view text) {
  if (request.road_diagnostics && env::is_set("DEBUG")) project::print_error_text(fmt::format("{}\n", text));
}

// Compact JSON, keys sorted; text that is not UTF-8 gets replacement
// characters instead of an exception.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string lifecycle_of(db::Database& database, std::string_view server) {
  auto lifecycle = database.server_lifecycle_type(server);
  return lifecycle ? *lifecycle : std::string("ephemeral");
}

std::chrono::seconds worker_limit(db::Database& database, std::string_view server, std::string_view tool) {
  std::int64_t seconds = kDefaultToolSeconds;
  if (auto own = database.get_tool_timeout(server, tool); own && own->has_value() && **own > 0) seconds = **own;
  return std::chrono::seconds(seconds + kWorkerSlackSeconds);
}

// Whether the call went to the worker, and how that ended. Unreachable
// means the request never left, so the pool may take it.
struct WorkerOutcome {
  bool unreachable = false;
  Error reason;
  Result<json> value = json();
};

WorkerOutcome call_worker(const Request& request, db::Database& database) {
  const json body{{"cmd", "tool"},
                  {"args", {{"server", request.server}, {"tool", request.tool}, {"arguments", request.arguments}}}};
  auto reply = worker::send_request(request.project_root, compact(body),
                                    worker_limit(database, request.server, request.tool));
  WorkerOutcome outcome;
  if (!reply) {
    if (reply.error().code() == worker::kWorkerUnreachable) {
      outcome.unreachable = true;
      outcome.reason = reply.error();
      return outcome;
    }
    outcome.value = fail(fmt::format("Worker tool call failed: {}", reply.error().chain()));
    return outcome;
  }
  if (reply->code != 0) {
    outcome.value = fail(fmt::format("Worker tool call failed: {}", reply->stderr_text));
    return outcome;
  }
  // Output that is not JSON is the tool's plain text.
  outcome.value = text_tool_result(reply->stdout_text);
  return outcome;
}

std::expected<json, Failure> call_pooled(const Road& road, const Request& request) {
  auto client = road.pool.get_connection(request.server);
  if (!client) return stopped(Stage::Connect, std::move(client.error()));
  auto answer = call_tool_audited(*client, request.tool, request.arguments);
  // Stdio clients are handles on the pooled child; other kinds are copies.
  if (client->kind() == mcp_client::ConnectionKind::Stdio)
    road.pool.return_connection(request.server, std::move(*client));
  if (!answer) return stopped(Stage::Call, std::move(answer.error()));
  return std::move(*answer);
}

Answer run_cleared(const Road& road, Request request) {
  db::Database* database = road.database;
  if (database && !request.project_root.empty()) {
    auto schema = database->get_tool_input_schema(request.server, request.tool);
    if (!schema) return stopped(Stage::Prepare, std::move(schema.error()));
    const json shape = schema->value_or(json::object());
    if (auto paths = brain_loader::inject_output_paths(request.server, request.tool, request.arguments, shape,
                                                       request.project_root);
        !paths)
      return stopped(Stage::Prepare, std::move(paths.error()));
  }
  const auto start = steady::now();
  if (database && !mutation_dedup::check_duplicate(*database, request.server, request.tool, request.arguments))
    return Outcome{mutation_dedup::skip_result(request.server, request.tool), true, steady::now() - start};

  if (database && !request.project_root.empty()) {
    const std::string lifecycle = lifecycle_of(*database, request.server);
    debug_line(request, fmt::format("🔄 [call] lifecycle for '{}': '{}'", request.server, lifecycle));
    if (lifecycle == "daemon_stdio") {
      debug_line(request, fmt::format("🔄 [call] ROUTING through worker for {}", request.server));
      WorkerOutcome outcome = call_worker(request, *database);
      if (!outcome.unreachable) {
        if (!outcome.value) return stopped(Stage::Call, std::move(outcome.value.error()));
        return Outcome{std::move(*outcome.value), false, steady::now() - start};
      }
      debug_line(request, fmt::format("⚠️ Worker unavailable, falling back to local: {}", outcome.reason.chain()));
    }
  }
  auto value = call_pooled(road, request);
  if (!value) return std::unexpected(std::move(value.error()));
  return Outcome{std::move(*value), false, steady::now() - start};
}

}  // namespace

std::variant<Clearance, std::string> check_gate(std::string_view server, std::string_view tool,
                                                std::string_view args_text) {
  if (auto refusal = text_gate::check_phone_gate(server, tool, args_text)) return std::move(*refusal);
  return Clearance(std::string(server), std::string(tool));
}

Answer call(const Road& road, Request request) {
  auto gate = check_gate(request.server, request.tool, compact(request.arguments));
  if (auto* refusal = std::get_if<std::string>(&gate)) return stopped(Stage::Gate, Error(std::move(*refusal)));
  return run_cleared(road, std::move(request));
}

Answer call(const Road& road, Request request, const Clearance& clearance) {
  if (clearance.server() != request.server || clearance.tool() != request.tool)
    return stopped(Stage::Gate, Error(fmt::format("the gate cleared {}:{}, not {}:{}", clearance.server(),
                                                  clearance.tool(), request.server, request.tool)));
  return run_cleared(road, std::move(request));
}

json text_tool_result(std::string_view text) {
  if (auto parsed = util::parse_json(text)) return *std::move(parsed);
  return {{"content", json::array({{{"type", "text"}, {"text", std::string(text)}}})}};
}

}  // namespace orv::tool_call
