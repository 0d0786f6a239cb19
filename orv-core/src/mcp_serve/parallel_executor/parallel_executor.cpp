/*
 * Runs tool calls through the shared connection pool, either one on the caller's thread or a batch
 * with one thread per call. A batch waits for all its threads and gives its results in the order
 * of the calls, whichever finishes first. Failures do not stop the batch: an error from the call,
 * an exception or a thread that could not start each become a result marked unsuccessful, so there
 * is one result for every call.
 */
#include "parallel_executor/parallel_executor.h"

#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "connection_pool/pool.h"
#include "db/core_path.h"
#include "db/database.h"
#include "project/output.h"
#include "tool_call/pipeline.h"
#include "util/env.h"

namespace orv::parallel_executor {
namespace {

using Clock = std::chrono::steady_clock;

bool debug_on() { return env::is_set("DEBUG"); }

void debug(const std::string& line) {
  if (debug_on()) project::print_error_text(line + "\n");
}

// The duration runs from `started` to now, so a failure also reports the time it took.
ToolResult failed(const ToolCall& call, std::string error, Clock::time_point started) {
  return ToolResult{call.server_name, call.tool_name, false, nullptr, std::move(error),
                    Clock::now() - started};
}

// The project of the pool's core database (<project>/orv-core.db): where
// output paths go and whose worker serves "daemon_stdio" servers. None for
// a pool without a database file.
std::filesystem::path project_root_of(connection_pool::ConnectionPool& pool) {
  // An empty path stands for "no project"; a database file with another name gives that as well.
  if (!pool.database()) return {};
  auto file = pool.database()->file_path();
  if (!file) return {};
  const std::filesystem::path path(*file);
  if (path.filename() != db::kCoreDbFileName) return {};
  return path.parent_path();
}

// The call's result, or a failure standing for it when the work threw.
ToolResult run_guarded(connection_pool::ConnectionPool& pool, const ToolCall& call,
                       const std::string& label) {
  // An exception that leaves a thread's function ends the whole process, so nothing may get past
  // here.
  try {
    return ParallelExecutor::execute_single(pool, call);
  } catch (const std::exception& e) {
    return branch_failure(label, e.what());
  } catch (...) {
    return branch_failure(label, "unknown exception");
  }
}

}  // namespace

// Splits at the first colon only: "srv:a:b" gives server "srv" and tool "a:b". A label without a
// colon becomes the server name.
ToolResult branch_failure(const std::string& label, const std::string& what) {
  ToolResult r;
  if (auto colon = label.find(':'); colon != std::string::npos) {
    r.server_name = label.substr(0, colon);
    r.tool_name = label.substr(colon + 1);
  } else {
    r.server_name = label;
  }
  r.success = false;
  r.result = nullptr;
  r.error = fmt::format("branch thread failed: {}", what);
  r.duration = std::chrono::nanoseconds{0};
  return r;
}

std::vector<ToolResult> ParallelExecutor::execute_parallel(std::vector<ToolCall> calls) const {
  debug(fmt::format("🚀 Executing {} tools in parallel", calls.size()));
  const std::size_t n = calls.size();
  // Sized in full before any thread starts and not resized after, because the threads hold
  // references to their slots.
  std::vector<std::optional<ToolResult>> slots(n);
  std::vector<std::string> labels(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Made before the call is moved into its thread; a later failure has only the label to tell
    // which call it was.
    labels[i] = fmt::format("{}:{}", calls[i].server_name, calls[i].tool_name);
    try {
      // Each thread owns its call and writes only its own slot.
      threads.emplace_back([this, call = std::move(calls[i]), label = labels[i], &slot = slots[i]] {
        slot = run_guarded(pool_, call, label);
      });
    } catch (const std::exception& e) {
      // Starting a thread can throw. Letting that escape would destroy threads not yet joined,
      // which ends the process, so the failure fills the slot and the loop goes on.
      slots[i] = branch_failure(labels[i], e.what());
    }
  }
  // The slots may be read only after this; the join also makes the threads' writes visible here.
  for (auto& t : threads) t.join();

  std::vector<ToolResult> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    results.push_back(slots[i] ? std::move(*slots[i]) : branch_failure(labels[i], "no result"));
  }
  return results;
}

ToolResult ParallelExecutor::execute_single(connection_pool::ConnectionPool& pool, const ToolCall& call) {
  const auto started = Clock::now();
  debug(fmt::format("  🔧 Executing {}:{} (priority: {})", call.server_name, call.tool_name,
                    static_cast<unsigned>(call.priority)));

  tool_call::Request request{call.server_name, call.tool_name, call.arguments, project_root_of(pool)};
  auto answer = tool_call::call(tool_call::Road{pool, pool.database().get()}, std::move(request));
  if (!answer) {
    auto text = answer.error().error.chain();
    // Only a failure to connect gets the "Connection failed" prefix; errors of later stages keep
    // their own text.
    if (answer.error().stage == tool_call::Stage::Connect) {
      debug(fmt::format("  ❌ Failed to get connection for {}: {}", call.server_name, text));
      return failed(call, fmt::format("Connection failed: {}", text), started);
    }
    debug(fmt::format("  ❌ {}:{} failed: {}", call.server_name, call.tool_name, text));
    return failed(call, std::move(text), started);
  }
  debug(fmt::format("  ✅ {}:{} completed", call.server_name, call.tool_name));
  return ToolResult{call.server_name, call.tool_name, true, std::move(answer->value), std::nullopt,
                    Clock::now() - started};
}

}  // namespace orv::parallel_executor
