// The one road of a call to a tool of an outside MCP server, for every
// caller (`call`, `call-tool`, the steps of graph groups and workflows, the
// parallel executor):
//
//   1. the phone gate: a refusal ends the call before anything else runs;
//   2. output paths: blank file arguments the tool's schema declares get a
//      fresh path under the project (output_paths::inject_output_paths);
//   3. the duplicate hold: a repeated mutation is answered with the skip
//      result and reaches no server;
//   4. by the server's lifecycle, the warm worker for "daemon_stdio" servers
//      (the pool when no worker answers), else a pooled connection;
//   5. the audited call (session_calls.h): the browser gate, the tool's own
//      time limit, one `mcp_session_calls` row; a stdio client goes back to
//      the pool afterwards.
//
// The caller fills its arguments in before the call: a caller that must
// gate the text it was given before it generates arguments takes a
// Clearance from check_gate first and runs with it, so no call reaches a
// server without the gate.
//
// Thread-safe as far as the pool and database are: several calls may run
// at once. Writes nothing to standard output; with `road_diagnostics` and
// DEBUG set, the lines of the road go to standard error.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::tool_call {

// What a caller asks for.
struct Request {
  std::string server;
  std::string tool;
  // Given to the tool as they are (they need not be an object).
  nlohmann::json arguments = nlohmann::json::object();
  // The project folder: where output paths go, whose `.orv/worker.sock` is
  // the worker. Empty: no output paths, and every server over the pool.
  std::filesystem::path project_root;
  // The DEBUG lines of the `call` command about the lifecycle and road.
  bool road_diagnostics = false;
  // The caller ran the duplicate hold itself (the brain loader holds before
  // its hooks): the road does not hold the call a second time.
  bool skip_hold = false;
  // This call's own time limit. Set: the audited call sends it on every
  // transport, a request still unanswered at the limit is cancelled (the
  // pooled child stays) and fails "Tool {} timed out after {}ms", and the
  // worker exchange waits the limit plus 5 s. Unset: the tool's stored limit
  // (`tools.timeout_seconds`) as before.
  std::optional<std::chrono::milliseconds> limit = std::nullopt;
};

// What the call needs of the process: its pool, and the core database for
// the schema, hold and lifecycle (none: the call goes straight to the pool
// without output paths or hold).
struct Road {
  connection_pool::ConnectionPool& pool;
  db::Database* database = nullptr;
};

// Where a call stopped.
enum class Stage {
  Gate,     // the phone gate refused; the error is its text
  Prepare,  // the schema could not be read or an output folder made
  Connect,  // no connection to the server
  Call,     // the worker or the tool's call failed
};

struct Failure {
  Stage stage = Stage::Call;
  Error error;
};

// The tool's answer (or the skip result of a held repeat) and the time from
// the hold check to the end of the call.
struct Outcome {
  nlohmann::json value;
  bool held = false;
  std::chrono::nanoseconds elapsed{0};
};

using Answer = std::expected<Outcome, Failure>;

// Proof that the phone gate let a call to one server and tool through;
// only check_gate makes one.
class Clearance {
 public:
  const std::string& server() const { return server_; }
  const std::string& tool() const { return tool_; }

 private:
  Clearance(std::string server, std::string tool) : server_(std::move(server)), tool_(std::move(tool)) {}
  friend std::variant<Clearance, std::string> check_gate(std::string_view, std::string_view, std::string_view);
  std::string server_;
  std::string tool_;
};

// Asks the phone gate about a call whose arguments are `args_text` (JSON
// text): the clearance, or the refusal text. Waits up to 30 seconds.
std::variant<Clearance, std::string> check_gate(std::string_view server, std::string_view tool,
                                                std::string_view args_text);

// The whole road: the gate is asked with the arguments' compact JSON (keys
// sorted, text that is not UTF-8 replaced), then steps 2 to 5.
Answer call(const Road& road, Request request);

// Steps 2 to 5 for a call the gate already cleared; a clearance for another
// server or tool is refused at the gate stage.
Answer call(const Road& road, Request request, const Clearance& clearance);

// The worker leg alone: sends the tool request to the project's worker
// (`project_root`/.orv/worker.sock) and waits at most `wait`. A worker that
// could not be reached fails with code worker::kWorkerUnreachable (the
// request never left, so the caller may use the pool); any other failure,
// also a reply with a non-zero code, is "Worker tool call failed: {}".
Result<nlohmann::json> call_worker(const std::filesystem::path& project_root, std::string_view server,
                                   std::string_view tool, const nlohmann::json& arguments,
                                   std::chrono::milliseconds wait);

// How long a worker exchange waits for a tool limited to `limit` (none: 30
// seconds), the worker's own hop of 5 seconds on top.
std::chrono::milliseconds worker_wait(std::optional<std::chrono::milliseconds> limit);

// The worker's answer text parsed as JSON when it is JSON; otherwise the MCP
// text-content wrapper {"content":[{"type":"text","text":<text>}]}.
nlohmann::json text_tool_result(std::string_view text);

}  // namespace orv::tool_call
