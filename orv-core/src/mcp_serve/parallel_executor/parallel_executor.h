// Running a list of MCP tool calls at once: one thread per call, exactly one
// result per call, in the order of the list.
//
// Each call runs the tool-call pipeline (tool_call/pipeline.h) with the
// project of the pool's core database: a call the phone gate refuses is a
// failed result holding the gate's text, a held call a successful result
// holding the skip answer, and in neither case is the server asked. The
// others go by the server's lifecycle to the worker or to a connection of
// the process's pool, through the audited call. A call that fails never
// fails the run.
//
// Every call is bounded by the waits beneath it: the gate's 30 seconds, the
// pool's handshake limit, the transport's request limit (the tool's stored
// `timeout_seconds` where set). The executor adds no limit of its own and no
// bound on how many calls run together.
//
// Writes nothing to standard output; with `DEBUG` set (any value) it writes
// one line per step to standard error. Thread-safe: an executor holds only
// the pool, which must outlive it (every thread of a run has ended when
// execute_parallel returns), and may run several lists at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::parallel_executor {

// One planned call; `arguments` goes to the tool as it is (it need not be an
// object). `priority` only shows in the debug line: it changes neither the
// start of a call nor where its result stands.
struct ToolCall {
  std::string server_name;
  std::string tool_name;
  nlohmann::json arguments = nlohmann::json::object();
  std::uint8_t priority = 5;
};

// The outcome of one call. `result` is the tool's answer when `success`, JSON
// null otherwise; `error` is present exactly when `success` is false.
// `duration` runs from the start of the call's own work (before the
// connection is taken) to its outcome, on the monotonic clock; zero when the
// call's thread failed.
struct ToolResult {
  std::string server_name;
  std::string tool_name;
  bool success = false;
  nlohmann::json result;
  std::optional<std::string> error;
  std::chrono::nanoseconds duration{0};
};

class ParallelExecutor {
 public:
  explicit ParallelExecutor(connection_pool::ConnectionPool& pool) : pool_(pool) {}

  // Starts every call at once, each on a thread of its own, and waits for
  // all; one result per call, in call order. Has no failure of its own.
  std::vector<ToolResult> execute_parallel(std::vector<ToolCall> calls) const;

  // One call to its end on the calling thread, through the pipeline.
  static ToolResult execute_single(connection_pool::ConnectionPool& pool, const ToolCall& call);

 private:
  connection_pool::ConnectionPool& pool_;
};

// The failed result of a call whose thread ended abnormally: `label`
// ("server:tool") split at its first ":" (no ":" gives the whole label as
// server and an empty tool), error "branch thread failed: <what>", zero
// duration.
ToolResult branch_failure(const std::string& label, const std::string& what);

}  // namespace orv::parallel_executor
