// The one runner of a parallel group of tool calls, shared by `call-group`
// and the workflow runner: reading a group text, running its branches under a
// rolling window and one lane per server, settling each branch, the outcome
// with its JSON and text forms, and the graph run record of a workflow's group.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph_group/group_spec.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
using DatabasePtr = std::shared_ptr<Database>;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::graph_group {

// One of the program's own tools, run in this process: the tool name and its
// arguments; the tool's JSON result or an error.
using OwnTool = std::function<Result<nlohmann::json>(std::string_view tool, const nlohmann::json& arguments)>;

// What a run needs of the process. Branches on any server but "orv-core" go
// the one step call (workflow::call_step_tool) over `database` and `pool`,
// with `project_root` for output paths and the worker. For "orv-core" branches,
// `own_tools` is asked once, before any branch starts, when the group holds
// such a branch; its failure fails the run. Without it those branches fail
// "orv-core step without a loader".
struct GroupRoad {
  db::Database& database;
  connection_pool::ConnectionPool& pool;
  std::filesystem::path project_root;
  std::function<Result<OwnTool>()> own_tools = {};
};

// orv's own tools in this process over the pool's core database, with
// memory.db at `memory_db` when that file exists; an unknown tool fails
// "Unknown tool: {name}".
std::function<Result<OwnTool>()> in_process_tools(db::DatabasePtr core, std::filesystem::path memory_db);

// The result of one run, the results in the order of the steps.
struct GroupOutcome {
  std::optional<std::string> group;
  std::uint64_t width = 0;
  std::uint64_t expected = 0;
  std::uint64_t settled = 0;
  std::uint64_t ok = 0;
  std::uint64_t failed = 0;  // settled - ok: timeouts count as failed
  std::uint64_t elapsed_ms = 0;
  std::vector<std::string> serialized_servers;  // byte order, each once
  std::vector<BranchResult> results;
  friend bool operator==(const GroupOutcome&, const GroupOutcome&) = default;
};

// Reads a group text: a GroupSpec object or a bare array of steps. Fails on
// an empty text, text that is not JSON, a malformed object or array, no
// steps, or a label ("step_<i>" for a step without `id`) seen twice.
Result<GroupSpec> parse_group_spec(std::string_view text);

// A positive whole number from the environment: trimmed, decimal digits with
// an optional leading "+", fitting 64 bits, above 0; otherwise none.
std::optional<std::uint64_t> env_positive(const char* name);

// The window: the override, else the group's own width (0 counting as 1), else
// ORV_GRAPH_WIDTH, else 4.
std::uint64_t resolve_width(std::optional<std::uint64_t> override_width, const GroupSpec& spec);

// A branch's default time limit: ORV_GRAPH_STEP_TIMEOUT_MS, else 120000 ms.
std::uint64_t default_timeout_ms();

// How a branch's call ended before it is settled: the tool's JSON, an error,
// the limit running out, or its thread failing with a text.
struct CallOutcome {
  enum class Kind { Value, Error, TimedOut, ThreadFailed };
  Kind kind = Kind::Value;
  nlohmann::json value;  // Kind::Value
  std::string text;      // Kind::Error and Kind::ThreadFailed
};

// Fills a branch's state, error and result from its call's outcome and its
// time limit in milliseconds.
void settle_branch(const CallOutcome& outcome, std::uint64_t timeout_ms, BranchResult& branch);

// Runs every step of the group (nothing is checked first: every step runs,
// labels need not be unique). At most one call in flight per server, at most
// the resolved width in all; both handed out first come, first served, the
// lane always before the window slot. A branch that runs out of time gives
// its lane and slot back at once; its call runs on to the transport's own
// limit (the branch's limit is the call's limit), and its answer is dropped.
// Returns once every branch has settled and no abandoned call holds a thread.
// Fails only when `own_tools` fails.
Result<GroupOutcome> run_group_steps(const GroupSpec& spec, std::optional<std::uint64_t> width_override,
                                     const GroupRoad& road);

// The outcome as JSON, keys in field order ("group" left out when none).
nlohmann::ordered_json outcome_json(const GroupOutcome& outcome);

// The short text form: a header line, one line per branch, the join line and,
// when some server waited, the same-server line; every line ends with "\n".
std::string run_group(const GroupOutcome& outcome);

// The word a state is written as in JSON: ok, failed or timeout (the string's
// text, without quotation marks).
std::string state_json(BranchState state);

// One object per result with "elapsed_ms", "error" (or null), "id",
// "lane_wait_ms", "server", "state", "tool" (sorted keys).
std::vector<nlohmann::json> branch_json(const std::vector<BranchResult>& results);

// The folder of graph run records: <project root>/.orv/workspace/runs.
std::filesystem::path runs_dir(const std::filesystem::path& project_root);

// Writes <runs_dir>/<run id with all but ASCII letters, digits, "-", "_"
// dropped>.json (pretty, sorted keys). Failures print a "[GraphRun] …" line
// on standard error and are not returned.
void write_run_record(const std::filesystem::path& project_root, std::string_view run_id, std::string_view skill,
                      const GroupOutcome& outcome, bool finished);

}  // namespace orv::graph_group
