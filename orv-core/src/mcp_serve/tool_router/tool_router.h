// The tool router: which active servers offer a tool of a given name, and
// which one of them a call should go to.
//
// A router is built by one command, filled by asking every active server for
// its tool list (at most 8 at once, each step bounded by the transport's own
// limits), and dropped with the command. Each refresh also stores what a
// server listed as its tool catalogue and rebuilds its routing embeddings,
// best effort. Outcomes are taken in server-name order, so among equal
// scores the same server wins on every run.
//
// Not thread-safe: one caller at a time. The database and the pool must
// outlive the router.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}
namespace orv::parallel_executor {
struct ToolCall;
struct ToolResult;
}  // namespace orv::parallel_executor

namespace orv::tool_router {

using Instant = std::chrono::steady_clock::time_point;
// The router's monotonic clock; tests give one they move by hand.
using Clock = std::function<Instant()>;

// In declaration order; a refresh makes every entry Healthy, the readers
// treat the other two as not healthy.
enum class ProviderHealth { Healthy = 0, Unhealthy = 1, Unknown = 2 };

// One server offering one tool, as that server listed it.
struct ToolProvider {
  std::string server_name;
  std::string tool_name;
  std::optional<std::string> description;
  nlohmann::json input_schema;
  Instant last_used{};
  ProviderHealth health = ProviderHealth::Healthy;
};

// Exact tool name as listed → the providers, in the order they were added.
using ToolCache = std::map<std::string, std::vector<ToolProvider>>;

struct RoutingDecision {
  std::string server_name;
  std::string reason;
  std::vector<std::string> alternatives;  // other providers' servers, duplicates kept
};

struct RoutingStats {
  std::size_t total_tools = 0;           // distinct tool names
  std::size_t active_servers = 0;        // distinct server names over all entries
  std::size_t multi_provider_tools = 0;  // names with more than one entry
  std::chrono::steady_clock::duration cache_age{};
};

// The named values of a parallel intent's context ("cpu_args", "path", ...).
using IntentContext = std::map<std::string, nlohmann::json>;

// The texts of the health states in the reports: "✅ healthy", "❌ unhealthy",
// "❓ unknown".
std::string_view health_text(ProviderHealth health);

class ToolRouter {
 public:
  // The cache is stale after more than this many whole seconds.
  static constexpr std::int64_t kFreshSeconds = 300;
  // Servers discovered at once during a refresh.
  static constexpr std::size_t kMaxConcurrentDiscoveries = 8;

  // An empty cache, last refreshed now. Cannot fail.
  ToolRouter(db::Database& db, connection_pool::ConnectionPool& pool, Clock clock = {});

  // Rebuilds the whole cache from the active servers. A server that cannot
  // be reached or listed is left out; only an unreadable server list fails,
  // and then the previous cache stays.
  Status refresh_tool_cache();
  // Refreshes unconditionally and returns a copy of the cache.
  Result<ToolCache> discover_all_tools();
  // Refreshes when the cache is empty or older than kFreshSeconds.
  Status ensure_fresh();
  bool is_stale() const;

  // The server a call of `tool_name` should go to (refreshing when stale).
  Result<RoutingDecision> find_best_server(std::string_view tool_name);
  // The tool's providers (refreshing when stale); empty for an unknown name.
  Result<std::vector<ToolProvider>> find_servers_for_tool(std::string_view tool_name);

  // The best-scoring provider (the last among equals); fails on an empty list.
  Result<ToolProvider> select_best(const std::vector<ToolProvider>& providers,
                                   std::string_view tool_name) const;
  std::string selection_reason(const ToolProvider& chosen, std::size_t provider_count) const;
  // The score of one provider for a call of `tool_name`, 0 to 160.
  std::int64_t score(const ToolProvider& provider, std::string_view tool_name) const;

  // Marks the tool's entry of that server used now; unknown names change nothing.
  void record_use(std::string_view tool_name, std::string_view server_name);
  // Counts over the current cache; never refreshes.
  RoutingStats routing_stats() const;

  // The cache as it stands, without refreshing.
  const ToolCache& tool_cache() const { return cache_; }
  db::Database& database() const { return db_; }
  connection_pool::ConnectionPool& pool() const { return pool_; }
  Instant now() const { return clock_(); }

  // --- parallel intents (tool_router/intent_plans.cpp) ---
  // The planned calls of an intent whose tools have a provider, in plan order.
  Result<std::vector<parallel_executor::ToolCall>> plan_for_intent(std::string_view intent,
                                                                   const IntentContext& context);
  Result<std::vector<parallel_executor::ToolResult>> execute_parallel_intent(
      std::string_view intent, const IntentContext& context);
  std::vector<parallel_executor::ToolResult> execute_custom_parallel(
      std::vector<parallel_executor::ToolCall> calls);

 private:
  db::Database& db_;
  connection_pool::ConnectionPool& pool_;
  Clock clock_;
  ToolCache cache_;
  Instant last_refresh_;
};

}  // namespace orv::tool_router
