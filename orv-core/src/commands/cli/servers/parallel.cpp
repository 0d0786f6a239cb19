#include "cli/servers/parallel.h"

#include <utility>

#include <fmt/format.h>

#include "cli/servers/parallel_report.h"
#include "context_aggregator/context_aggregator.h"
#include "project/output.h"
#include "tool_router/tool_router.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::cli::servers {
namespace {

using parallel_executor::ToolCall;

void print(const std::string& text) { project::print_text(text); }

// The context's named values; a text that is not a JSON object is the
// reader's error.
Result<tool_router::IntentContext> read_context(const std::string& text) {
  auto value = util::parse_json(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) {
    return fail(fmt::format("invalid type: {}, expected a JSON object", value->type_name()));
  }
  tool_router::IntentContext context;
  for (auto& [key, v] : value->items()) context.emplace(key, v);
  return context;
}

}  // namespace

std::vector<ToolCall> parse_tool_specs(std::string_view tools, const std::optional<std::string>& args) {
  nlohmann::json arguments = nlohmann::json::object();
  if (args) {
    if (auto parsed = util::parse_json(*args)) arguments = std::move(*parsed);
  }
  std::vector<ToolCall> calls;
  std::size_t start = 0;
  while (true) {
    const auto comma = tools.find(',', start);
    const auto element = tools.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto trimmed = util::trim(element);
    const auto colon = trimmed.find(':');
    if (colon != std::string_view::npos && trimmed.find(':', colon + 1) == std::string_view::npos) {
      calls.push_back(ToolCall{std::string(util::trim(trimmed.substr(0, colon))),
                               std::string(util::trim(trimmed.substr(colon + 1))), arguments, 5});
    } else {
      print(fmt::format("⚠️  Skipping invalid specification: {}\n", element));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return calls;
}

Status parallel(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view intent,
                const std::optional<std::string>& context_text) {
  print(fmt::format("🚀 Executing parallel intent: {}\n", intent));
  tool_router::ToolRouter router(db, pool);
  tool_router::IntentContext context;
  if (context_text) {
    if (auto read = read_context(*context_text)) {
      context = std::move(*read);
    } else {
      print(fmt::format("⚠️  Warning: Could not parse context JSON: {}\n", read.error().chain()));
    }
  }
  auto results = router.execute_parallel_intent(intent, context);
  if (!results) {
    print(fmt::format("❌ Parallel execution failed: {}\n", results.error().chain()));
    return std::unexpected(results.error());
  }
  print_aggregated_context(context_aggregator::ContextAggregator::aggregate(*results, intent));
  if (env::is_set("LODESTAR_VERBOSE")) {
    print("\n📋 Raw Results:\n");
    print_parallel_results(*results);
  }
  return {};
}

Status parallel_custom(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view tools,
                       const std::optional<std::string>& args) {
  print("🎯 Executing custom parallel tools\n");
  auto calls = parse_tool_specs(tools, args);
  if (calls.empty()) {
    print("⚠️  No valid tool specifications found\n");
    return {};
  }
  print(fmt::format("📊 Prepared {} tools for parallel execution\n", calls.size()));
  tool_router::ToolRouter router(db, pool);
  print_parallel_results(router.execute_custom_parallel(std::move(calls)));
  return {};
}

}  // namespace orv::cli::servers
