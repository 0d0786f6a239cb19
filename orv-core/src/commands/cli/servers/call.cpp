// The `call` verb and the tool-call step; see call.h.
#include "cli/servers/call.h"

#include <fmt/format.h>

#include <cstdlib>

#include "brain_loader/output_paths.h"
#include "cli/result_values.h"
#include "connection_pool/pool.h"
#include "db/core_path.h"
#include "db/database.h"
#include "mcp_audit/session_calls.h"
#include "mcp_client/universal_client.h"
#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "mutation_dedup/mutation_dedup.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "project/root.h"
#include "text_gate/text_gate.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"
#include "work_logger/work_logger.h"
#include "worker/client.h"

namespace orv::cli::servers {
namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

// A pooled stdio call waits this long unless the tool has a limit of its
// own; the worker gets the same limit and some slack for its own hop.
constexpr std::int64_t kDefaultToolSeconds = 30;
constexpr std::int64_t kWorkerSlackSeconds = 5;

bool debugging() { return env::is_set("DEBUG"); }

// Compact JSON, keys sorted; text that is not UTF-8 gets replacement
// characters instead of an exception.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void debug_line(std::string_view text) {
  if (debugging()) project::print_error_text(fmt::format("{}\n", text));
}

json schema_of(db::Database& database, std::string_view server, std::string_view tool,
               Status& failure) {
  auto schema = database.get_tool_input_schema(server, tool);
  if (!schema) {
    failure = fail(schema.error());
    return json::object();
  }
  return schema->value_or(json::object());
}

std::string lifecycle_of(db::Database& database, std::string_view server) {
  auto lifecycle = database.server_lifecycle_type(server);
  return lifecycle ? *lifecycle : std::string("ephemeral");
}

std::chrono::seconds worker_limit(db::Database& database, std::string_view server, std::string_view tool) {
  std::int64_t seconds = kDefaultToolSeconds;
  if (auto own = database.get_tool_timeout(server, tool); own && own->has_value() && **own > 0) seconds = **own;
  return std::chrono::seconds(seconds + kWorkerSlackSeconds);
}

// Whether the road went to the worker, and how that ended. Unreachable means
// the request never left, so another road may be taken.
struct WorkerOutcome {
  bool unreachable = false;
  Error reason;
  Result<json> value = json();
};

WorkerOutcome call_worker(const CallRoad& road, std::string_view server, std::string_view tool,
                          const json& arguments) {
  const json body{{"cmd", "tool"},
                  {"args", {{"server", std::string(server)}, {"tool", std::string(tool)}, {"arguments", arguments}}}};
  auto reply = worker::send_request(road.project_root, compact(body), worker_limit(road.database, server, tool));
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

Result<json> call_pooled(const CallRoad& road, std::string_view server, std::string_view tool,
                         const json& arguments) {
  auto client = road.pool.get_connection(server);
  if (!client) return fail(client.error());
  auto answer = mcp_audit::call_tool_audited(*client, tool, arguments);
  // Stdio clients are handles on the pooled child; other kinds are copies.
  if (client->kind() == mcp_client::ConnectionKind::Stdio)
    road.pool.return_connection(server, std::move(*client));
  return answer;
}

// The road by lifecycle: the warm worker for "daemon_stdio" servers, the
// pool for every other one and for a worker that cannot be reached. With
// `loud` the DEBUG diagnostics of the command are written.
Result<json> dispatch_by_lifecycle(const CallRoad& road, std::string_view server, std::string_view tool,
                                   const json& arguments, std::string_view lifecycle, bool loud) {
  if (lifecycle == "daemon_stdio") {
    if (loud) debug_line(fmt::format("🔄 [call] ROUTING through worker for {}", server));
    WorkerOutcome outcome = call_worker(road, server, tool, arguments);
    if (!outcome.unreachable) return std::move(outcome.value);
    if (loud) debug_line(fmt::format("⚠️ Worker unavailable, falling back to local: {}", outcome.reason.chain()));
  }
  return call_pooled(road, server, tool, arguments);
}

// Pretty JSON for the terminal; a value that cannot be written (text that is
// not UTF-8) is the serialiser's error.
Result<std::string> pretty(const json& value) {
  try {
    return value.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Refusal texts of the memory server, by tool.
std::string refusal_for(std::string_view tool) {
  if (tool == "memory_get")
    return "refused: auto-generated key for memory_get is not a chunk id or path — pass explicit args";
  if (tool == "memory_store")
    return "refused: auto-generated text for memory_store is the CLI invocation echo — storing it would write "
           "garbage into the vault. Pass the actual fact: call orv-recall memory_store '{\"text\":\"<the fact>\"}'";
  return fmt::format(
      "refused: auto-generated query for {} is the CLI invocation echo, not a real question — pass explicit args: "
      "call orv-recall {} '{{\"query\":\"<what to find>\"}}'",
      tool, tool);
}

std::string member_text(const json& arguments, const char* name) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(name);
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<json>> run_own_tool(const CallRoad& road, std::string_view tool, const json& arguments) {
  std::shared_ptr<db::Database> memory;
  std::error_code ec;
  if (!road.memory_db.empty() && std::filesystem::is_regular_file(road.memory_db, ec)) {
    if (auto opened = db::Database::new_memory(util::path_text(road.memory_db))) memory = *std::move(opened);
  }
  auto context = mcp_server::new_brain_loader(road.pool.database(), memory);
  if (!context) return fail(context.error());
  auto result = mcp_server::call_tool(arguments, *context, tool, context->vault);
  if (!result) return fail(result.error());
  return std::move(*result);
}

namespace {

// `call orv-core <tool>`: orv's own tools run in this process.
Status call_own_tool(const CallRoad& road, std::string_view tool, std::string_view args_text) {
  json arguments = json::object();
  if (!util::trim(args_text).empty()) {
    auto parsed = util::parse_json(args_text);
    if (!parsed) return fail(parsed.error());
    arguments = std::move(*parsed);
  }
  auto result = run_own_tool(road, tool, arguments);
  if (!result) return fail(result.error());
  if (!result->has_value()) return fail(fmt::format("Unknown tool: {}", tool));
  auto text = pretty(**result);
  if (!text) return fail(text.error());
  project::print_text(*text + "\n");
  return {};
}

// Step 6 and 7 of `call`: the arguments as given, or generated.
Result<json> arguments_for(const CallRoad& road, std::string_view server, std::string_view tool,
                           std::string_view args_text, const std::optional<std::string>& query) {
  const bool blank = util::trim(args_text).empty();
  if (!blank) {
    auto parsed = util::parse_json(args_text);
    if (!parsed) return fail(parsed.error());
    if (parsed->is_object() && !parsed->empty()) return std::move(*parsed);
  }
  parameter_engine::ParameterEngine engine = parameter_engine::load_extractors();
  engine.project_root = road.project_root;
  auto snapshot = db::open_immutable_connection(db::core_db_path(road.project_root).string());
  if (!snapshot) return fail(snapshot.error());
  engine.load_db_rules(**snapshot, server);
  Status schema_failure;
  const json schema = schema_of(road.database, server, tool, schema_failure);
  if (!schema_failure) return fail(schema_failure.error());
  // Without --query the engine reads an empty query: the command line would
  // otherwise become the value of every text argument.
  auto generated = parameter_engine::generate_parameters(engine, server, tool, query.value_or(""), schema);
  if (!generated) return fail(generated.error());
  auto kept = refuse_echoed_arguments(server, tool, std::move(*generated), query.has_value());
  if (!kept) return fail(kept.error());
  json arguments = std::move(*kept);
  if (!blank) arguments = keep_required_arguments(schema, arguments);
  auto shown = pretty(parameter_engine::redact_secrets(arguments, schema));
  if (!shown) return fail(shown.error());
  project::print_text(fmt::format("🔧 Generated parameters: {}\n", *shown));
  return arguments;
}

}  // namespace

bool echoes_invocation(std::string_view tool, std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty() || trimmed == "{}") return true;
  return trimmed.size() > 4 && trimmed.starts_with("call ") && trimmed.find(tool) != std::string_view::npos;
}

Result<json> refuse_echoed_arguments(std::string_view server, std::string_view tool, json arguments,
                                     bool from_query) {
  if (server != "orv-recall") return arguments;
  const char* member = nullptr;
  if (tool == "memory_get") member = "key";
  else if (tool == "memory_store") member = "text";
  else if (tool == "search_memory" || tool == "search_conversation") member = "query";
  else return arguments;
  if (!from_query || echoes_invocation(tool, member_text(arguments, member))) return fail(refusal_for(tool));
  if (std::string_view(member) != "query") return arguments;
  if (arguments.is_object()) {
    auto top_k = arguments.find("top_k");
    const bool positive = top_k != arguments.end() &&
                          ((top_k->is_number_unsigned() && top_k->get<std::uint64_t>() > 0) ||
                           (top_k->is_number_integer() && top_k->get<std::int64_t>() > 0));
    if (!positive) arguments["top_k"] = 10;
  }
  return arguments;
}

json keep_required_arguments(const json& schema, const json& arguments) {
  if (!schema.is_object() || !arguments.is_object()) return arguments;
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return arguments;
  json kept = json::object();
  auto required = schema.find("required");
  if (required == schema.end() || !required->is_array()) return kept;
  for (const auto& name : *required) {
    if (!name.is_string()) continue;
    auto it = arguments.find(name.get<std::string>());
    if (it != arguments.end()) kept[it.key()] = *it;
  }
  return kept;
}

Result<StepOutcome> call_tool_step(const CallRoad& road, std::string_view server, std::string_view tool,
                                   json arguments) {
  if (auto refusal = text_gate::check_phone_gate(server, tool, compact(arguments))) return fail(*refusal);
  Status schema_failure;
  const json schema = schema_of(road.database, server, tool, schema_failure);
  if (!schema_failure) return fail(schema_failure.error());
  if (auto paths = brain_loader::inject_output_paths(server, tool, arguments, schema, road.project_root); !paths)
    return fail(paths.error());
  const auto start = steady::now();
  if (!mutation_dedup::check_duplicate(road.database, server, tool, arguments)) {
    return StepOutcome{mutation_dedup::skip_result(server, tool), steady::now() - start};
  }
  const std::string lifecycle = lifecycle_of(road.database, server);
  auto value = dispatch_by_lifecycle(road, server, tool, arguments, lifecycle, /*loud=*/false);
  if (!value) return fail(value.error());
  return StepOutcome{std::move(*value), steady::now() - start};
}

Status call_tool(const CallRoad& road, std::string_view server, std::string_view tool, std::string_view args_text,
                 const std::optional<std::string>& query) {
  if (auto refusal = text_gate::check_phone_gate(server, tool, args_text)) {
    project::print_text(*refusal + "\n");
    project::flush_stdout();
    std::exit(2);
  }
  if (server == "orv-core") return call_own_tool(road, tool, args_text);

  project::print_text(fmt::format("⚡ Calling tool {} on {} (using connection pool)...\n", tool, server));
  auto generated = arguments_for(road, server, tool, args_text, query);
  if (!generated) return fail(generated.error());
  json arguments = std::move(*generated);

  Status schema_failure;
  const json schema = schema_of(road.database, server, tool, schema_failure);
  if (!schema_failure) return fail(schema_failure.error());
  if (auto paths = brain_loader::inject_output_paths(server, tool, arguments, schema, road.project_root); !paths)
    return fail(paths.error());
  if (!mutation_dedup::check_duplicate(road.database, server, tool, arguments)) {
    project::print_text(mutation_dedup::skip_text(server, tool) + "\n");
    return {};
  }
  const std::string lifecycle = lifecycle_of(road.database, server);
  debug_line(fmt::format("🔄 [call] lifecycle for '{}': '{}'", server, lifecycle));

  // No usage report: telemetry stays off until the usage tracker exists.
  auto value = dispatch_by_lifecycle(road, server, tool, arguments, lifecycle, /*loud=*/true);
  if (!value) return fail(value.error());

  const auto logger = work_logger::WorkLogger::open(project::Root{road.project_root});
  (void)work_logger::log_tool_call_blocking(logger, tool, server);
  project::print_text("📤 Result:\n");
  auto text = pretty(*value);
  if (!text) return fail(text.error());
  project::print_text(*text + "\n");
  return {};
}

}  // namespace orv::cli::servers
