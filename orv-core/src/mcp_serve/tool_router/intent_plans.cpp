// The parallel intents of the router: each intent is a fixed plan of
// system-monitor or file-system tools, each sent to the server the router
// chooses for it, and run at once by the parallel executor.
#include "tool_router/tool_router.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "parallel_executor/parallel_executor.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::tool_router {
namespace {

using parallel_executor::ParallelExecutor;
using parallel_executor::ToolCall;
using parallel_executor::ToolResult;

void debug(const std::string& line) {
  if (env::is_set("DEBUG")) project::print_error_text(line + "\n");
}

nlohmann::json context_or(const IntentContext& context, const std::string& key, nlohmann::json fallback) {
  auto it = context.find(key);
  return it == context.end() ? std::move(fallback) : it->second;
}

struct Planned {
  std::string tool;
  nlohmann::json arguments;
  std::uint8_t priority;
};

// The rows of the intent's plan, in order; none for an intent without one.
// The intent is matched exactly: case, blanks and all.
std::vector<Planned> plan_rows(std::string_view intent, const IntentContext& context) {
  using json = nlohmann::json;
  if (intent == "system_performance") {
    return {{"get_cpu_info", context_or(context, "cpu_args", json::object()), 8},
            {"get_memory_info", context_or(context, "memory_args", json::object()), 8},
            {"get_disk_info", context_or(context, "disk_args", json::object()), 6}};
  }
  if (intent == "codebase_analysis") return {{"take_snapshot", json::object(), 5}};
  if (intent == "filesystem_scan") {
    return {{"list_directory", json{{"path", context_or(context, "path", ".")}}, 7}};
  }
  return {};
}

}  // namespace

Result<std::vector<ToolCall>> ToolRouter::plan_for_intent(std::string_view intent, const IntentContext& context) {
  std::vector<ToolCall> calls;
  for (auto& row : plan_rows(intent, context)) {
    // A tool no server offers is left out of the plan without a word.
    auto decision = find_best_server(row.tool);
    if (!decision) continue;
    calls.push_back(ToolCall{decision->server_name, row.tool, std::move(row.arguments), row.priority});
  }
  return calls;
}

Result<std::vector<ToolResult>> ToolRouter::execute_parallel_intent(std::string_view intent,
                                                                    const IntentContext& context) {
  debug(fmt::format("🎯 Executing parallel intent: {}", intent));
  if (auto fresh = ensure_fresh(); !fresh) return std::unexpected(fresh.error());
  auto calls = plan_for_intent(intent, context);
  if (!calls) return std::unexpected(calls.error());
  if (calls->empty()) return fail(fmt::format("No tools found for intent: {}", intent));
  debug(fmt::format("📊 Prepared {} tools for parallel execution", calls->size()));
  return ParallelExecutor(pool()).execute_parallel(std::move(*calls));
}

std::vector<ToolResult> ToolRouter::execute_custom_parallel(std::vector<ToolCall> calls) {
  debug(fmt::format("🎯 Executing {} custom parallel tools", calls.size()));
  return ParallelExecutor(pool()).execute_parallel(std::move(calls));
}

}  // namespace orv::tool_router
