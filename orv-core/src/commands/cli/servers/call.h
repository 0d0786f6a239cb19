// The `call` verb: one tool of one registered MCP server, its arguments
// filled in, through the tool-call pipeline (tool_call/pipeline.h: phone
// gate, output paths, duplicate hold, then by the server's lifecycle the
// warm worker or an audited pooled call). A workflow step takes the same
// pipeline through workflow_run/tool_step.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli::servers {

// What a call needs of the run: the core database, the process's pool and
// the project root (whose `.orv/worker.sock` is the worker, whose
// `orv-core.db` the engine reads).
struct CallRoad {
  db::Database& database;
  connection_pool::ConnectionPool& pool;
  std::filesystem::path project_root;
  // memory.db for orv's own tools of `call orv-core`; empty: none.
  std::filesystem::path memory_db = {};
};

// Runs one of orv's own tools in this process, with memory.db when the road
// names one that exists (it is never created); nothing when no own tool has
// that name.
Result<std::optional<nlohmann::json>> run_own_tool(const CallRoad& road, std::string_view tool,
                                                   const nlohmann::json& arguments);

// Whether `text` is the command line echoed back rather than a real value:
// empty or "{}" after trimming, or longer than 4 bytes, beginning with
// "call " and containing the tool name.
bool echoes_invocation(std::string_view tool, std::string_view text);

// For the server "orv-recall": refuses generated memory arguments that are
// an echo; sets `top_k` to 10 for searches without a positive integer one.
// Other servers and tools pass unchanged. Without `from_query` the engine
// had no text to take the value from (it holds a placeholder such as
// "general query"), so the tested member counts as an echo whatever it is.
Result<nlohmann::json> refuse_echoed_arguments(std::string_view server, std::string_view tool,
                                               nlohmann::json arguments, bool from_query = true);

// The arguments restricted to the schema's required keys when the schema
// has an object `properties` and the arguments are an object (no `required`
// array: the empty object); otherwise unchanged.
nlohmann::json keep_required_arguments(const nlohmann::json& schema, const nlohmann::json& arguments);

// The `call` command. Prints as it goes; a gate refusal prints the gate's
// text and ends the process with status 2.
Status call_tool(const CallRoad& road, std::string_view server, std::string_view tool,
                 std::string_view args_text, const std::optional<std::string>& query);

}  // namespace orv::cli::servers
