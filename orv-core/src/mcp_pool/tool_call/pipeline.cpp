// The steps of a tool call, in their one order; see pipeline.h.
#include "tool_call/pipeline.h"

#include <fmt/format.h>

#include "output_paths/output_paths.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "mcp_client/child_channel.h"
#include "mcp_client/transport.h"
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
// With this slack a tool limited to 10 seconds is waited for 15, and one without a limit 35, so
// the worker has time to answer after the tool's limit has passed.
constexpr std::int64_t kWorkerSlackSeconds = 5;

// The returned std::unexpected converts to Answer as well as to the expected<json, Failure> of
// call_pooled, so both kinds of step can end with it.
std::unexpected<Failure> stopped(Stage stage, Error error) {
  return std::unexpected(Failure{stage, std::move(error)});
}

// The caller formats the text before this test, so that work is done even when nothing is printed.
void debug_line(const Request& request, std::string_view text) {
  if (request.road_diagnostics && env::is_set("DEBUG")) project::print_error_text(fmt::format("{}\n", text));
}

// Compact JSON, keys sorted; text that is not UTF-8 gets replacement
// characters instead of an exception.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A lifecycle that cannot be read counts as "ephemeral": a database error here sends the call to
// the pool instead of ending it.
std::string lifecycle_of(db::Database& database, std::string_view server) {
  auto lifecycle = database.server_lifecycle_type(server);
  return lifecycle ? *lifecycle : std::string("ephemeral");
}

// The request's own limit wins over the stored one. A failed read, no stored value, 0 or a
// negative number all leave own_limit empty, which gives the default wait; a stored 60 gives 65
// seconds.
std::chrono::milliseconds worker_limit(db::Database& database, const Request& request) {
  if (request.limit) return worker_wait(request.limit);
  std::optional<std::chrono::milliseconds> own_limit;
  if (auto own = database.get_tool_timeout(request.server, request.tool); own && own->has_value() && **own > 0)
    own_limit = std::chrono::seconds(**own);
  return worker_wait(own_limit);
}

// A request the transport gave up on at its limit: a stdio child's time-out
// or a remote server's.
bool timed_out(const Error& error) {
  if (error.code() == static_cast<int>(mcp_client::ChannelFailure::timed_out)) return true;
  // The position of Timeout among the error kinds is taken from a sample value, once, so it stays
  // right if the alternatives are reordered.
  static const std::size_t timeout_kind =
      mcp_client::RemoteServerError{mcp_client::RemoteServerError::Timeout{}}.value.index();
  return mcp_client::remote_error_kind(error) == timeout_kind;
}

std::expected<json, Failure> call_pooled(const Road& road, const Request& request) {
  auto client = road.pool.get_connection(request.server);
  if (!client) return stopped(Stage::Connect, std::move(client.error()));
  const auto start = steady::now();
  // Without a limit in the request, the overload without one is used, which leaves the limit to
  // the audited call.
  auto answer = request.limit ? call_tool_audited(*client, request.tool, request.arguments, *request.limit)
                              : call_tool_audited(*client, request.tool, request.arguments);
  // Taken before the client goes back, so the pool's work is not counted. The client is returned
  // before the answer is checked, so a failed call gives it back too.
  const auto elapsed = steady::now() - start;
  // Stdio clients are handles on the pooled child; other kinds are copies.
  if (client->kind() == mcp_client::ConnectionKind::Stdio)
    road.pool.return_connection(request.server, std::move(*client));
  if (!answer) {
    // Only a limit set by the request gets this wording; other time-outs keep their own error. The
    // number is the measured time, so a limit of 500 may read slightly more.
    if (request.limit && timed_out(answer.error()))
      return stopped(Stage::Call,
                     Error(fmt::format("Tool {} timed out after {}ms", request.tool,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())));
    return stopped(Stage::Call, std::move(answer.error()));
  }
  return std::move(*answer);
}

Answer run_cleared(const Road& road, Request request) {
  db::Database* database = road.database;
  // Runs before the hold and the sending because the paths are written into request.arguments,
  // which both of them use.
  if (database && !request.project_root.empty()) {
    auto schema = database->get_tool_input_schema(request.server, request.tool);
    if (!schema) return stopped(Stage::Prepare, std::move(schema.error()));
    // A tool with no stored schema is treated as an empty one, not as a failure.
    const json shape = schema->value_or(json::object());
    if (auto paths = output_paths::inject_output_paths(request.server, request.tool, request.arguments, shape,
                                                       request.project_root);
        !paths)
      return stopped(Stage::Prepare, std::move(paths.error()));
  }
  // Started once for all roads: when the worker cannot be reached, the time spent trying it is
  // part of the pooled call's elapsed time.
  const auto start = steady::now();
  // A held repeat is a normal Outcome, not a Failure; its held flag tells the caller that no
  // server was reached.
  if (database && !request.skip_hold &&
      !mutation_dedup::check_duplicate(*database, request.server, request.tool, request.arguments))
    return Outcome{mutation_dedup::skip_result(request.server, request.tool), true, steady::now() - start};

  if (database && !request.project_root.empty()) {
    const std::string lifecycle = lifecycle_of(*database, request.server);
    debug_line(request, fmt::format("🔄 [call] lifecycle for '{}': '{}'", request.server, lifecycle));
    if (lifecycle == "daemon_stdio") {
      debug_line(request, fmt::format("🔄 [call] ROUTING through worker for {}", request.server));
      auto value = call_worker(request.project_root, request.server, request.tool, request.arguments,
                               worker_limit(*database, request));
      if (value) return Outcome{std::move(*value), false, steady::now() - start};
      // Only an unreachable worker lets the call go on to the pool, as the request never left.
      // After any other failure the tool may already have run, and a second try could repeat a
      // mutation.
      if (value.error().code() != worker::kWorkerUnreachable)
        return stopped(Stage::Call, std::move(value.error()));
      debug_line(request, fmt::format("⚠️ Worker unavailable, falling back to local: {}", value.error().chain()));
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
  // Records the server and tool but not the arguments, since a caller may generate those after the
  // gate.
  return Clearance(std::string(server), std::string(tool));
}

Answer call(const Road& road, Request request) {
  // The gate sees the arguments as the caller gave them, before any output path is filled in.
  auto gate = check_gate(request.server, request.tool, compact(request.arguments));
  if (auto* refusal = std::get_if<std::string>(&gate)) return stopped(Stage::Gate, Error(std::move(*refusal)));
  return run_cleared(road, std::move(request));
}

Answer call(const Road& road, Request request, const Clearance& clearance) {
  // Tested before anything else, so a mismatch touches neither the database nor a server.
  if (clearance.server() != request.server || clearance.tool() != request.tool)
    return stopped(Stage::Gate, Error(fmt::format("the gate cleared {}:{}, not {}:{}", clearance.server(),
                                                  clearance.tool(), request.server, request.tool)));
  return run_cleared(road, std::move(request));
}

std::chrono::milliseconds worker_wait(std::optional<std::chrono::milliseconds> limit) {
  // Seconds convert to milliseconds without loss, so a limit of 1500 ms waits 6500 ms.
  return limit.value_or(std::chrono::seconds(kDefaultToolSeconds)) + std::chrono::seconds(kWorkerSlackSeconds);
}

Result<json> call_worker(const std::filesystem::path& project_root, std::string_view server, std::string_view tool,
                         const json& arguments, std::chrono::milliseconds wait) {
  // nlohmann reads nested braces of key and value pairs as objects, giving
  // {"cmd":"tool","args":{...}}; "arguments" goes in as it is, whatever its type.
  const json body{{"cmd", "tool"},
                  {"args", {{"server", std::string(server)}, {"tool", std::string(tool)}, {"arguments", arguments}}}};
  auto reply = worker::send_request(project_root, compact(body), wait);
  if (!reply) {
    // Passed on unchanged because run_cleared tests this code to choose the pool; wrapped in a new
    // message like the failures below, it would lose the code.
    if (reply.error().code() == worker::kWorkerUnreachable) return std::unexpected(std::move(reply.error()));
    return fail(fmt::format("Worker tool call failed: {}", reply.error().chain()));
  }
  // A worker that said nothing on standard error may still have said why.
  if (reply->code != 0)
    return fail(fmt::format("Worker tool call failed: {}",
                            reply->stderr_text.empty() ? reply->stdout_text : reply->stderr_text));
  // Output that is not JSON is the tool's plain text.
  return text_tool_result(reply->stdout_text);
}

json text_tool_result(std::string_view text) {
  // Any JSON value counts, not only an object: the text 42 comes back as a number, while the bare
  // word done is wrapped below.
  if (auto parsed = util::parse_json(text)) return *std::move(parsed);
  return {{"content", json::array({{{"type", "text"}, {"text", std::string(text)}}})}};
}

}  // namespace orv::tool_call
