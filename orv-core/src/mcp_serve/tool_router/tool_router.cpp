// The tool router's cache, its refresh and the choice of a server.
#include "tool_router/tool_router.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "tool_embeddings/embed_tools.h"

namespace orv::tool_router {
namespace {

// Only the presence of the variable is tested, so DEBUG set to "0" or to nothing turns the lines
// on.
bool debug_on() { return std::getenv("DEBUG") != nullptr; }

// The caller supplies the newline. Discovery threads call this at the same time, so each line goes
// out in a single write and is flushed at once.
void diagnostic(const std::string& line) {
  if (debug_on()) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

// Whole seconds from `then` to `now`; an instant in the future counts as 0.
std::int64_t whole_seconds_since(Instant then, Instant now) {
  // Without this a time 30 s ahead would give -30, and score() would subtract it, lifting a
  // provider to 190, past its top of 160.
  if (now <= then) return 0;
  // The cast drops the fraction: 300.9 s counts as 300, and the cache is still fresh.
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// `ok` separates a server that failed from one that answered with no tools. It starts false, so
// every early return below reports a failure.
struct Discovery {
  bool ok = false;
  std::vector<records::Tool> tools;
};

// One server's tool list through the pool, stored as its catalogue and its
// routing embeddings when the server is registered. Each step is bounded by
// the pool's handshake limit and the transport's answer limit.
Discovery discover_server_tools(db::Database& db, connection_pool::ConnectionPool& pool,
                                const std::string& server_name) {
  Discovery outcome;
  auto client = pool.get_connection(server_name);
  if (!client) {
    diagnostic(fmt::format("⚠️  Failed to discover tools from {}: {}\n", server_name,
                           client.error().message()));
    return outcome;
  }
  auto tools = client->list_tools();
  // The connection goes back before the listing is checked, so a failed listing returns it too.
  // `client` is moved from here and must not be used afterwards.
  pool.return_connection(server_name, std::move(*client));
  if (!tools) {
    diagnostic(fmt::format("⚠️  Failed to discover tools from {}: {}\n", server_name,
                           tools.error().message()));
    return outcome;
  }
  // The outer test is for a failed query, the inner one for a server with no row. Either skips the
  // storing, but the listed tools still reach the cache.
  if (auto row = db.get_server(server_name); row && row->has_value()) {
    // A failed write is only reported: the embeddings are still attempted and the discovery still
    // counts as successful.
    if (auto stored = db.replace_server_tools((*row)->id, *tools); !stored) {
      diagnostic(fmt::format("⚠️  Failed to persist tools for {} to DB: {}\n", server_name,
                             stored.error().message()));
    }
    tool_embeddings::embed_server_tools(db, server_name, *tools);
  }
  diagnostic(fmt::format("✅ Discovered tools from server: {}\n", server_name));
  outcome.ok = true;
  // The move comes last because the catalogue and the embeddings above still read the list.
  outcome.tools = std::move(*tools);
  return outcome;
}

}  // namespace

// There is no default case, so a compiler can warn about a new enumerator. Unknown, and any value
// outside the enum, falls out of the switch to the last return.
std::string_view health_text(ProviderHealth health) {
  switch (health) {
    case ProviderHealth::Healthy:
      return "✅ healthy";
    case ProviderHealth::Unhealthy:
      return "❌ unhealthy";
    case ProviderHealth::Unknown:
      break;
  }
  return "❓ unknown";
}

// An empty Clock would throw when called, so the steady clock replaces it. `last_refresh_` calls
// `clock_`, which works only because the class declares `clock_` earlier; keep that order.
ToolRouter::ToolRouter(db::Database& db, connection_pool::ConnectionPool& pool, Clock clock)
    : db_(db),
      pool_(pool),
      clock_(clock ? std::move(clock) : Clock{[] { return std::chrono::steady_clock::now(); }}),
      last_refresh_(clock_()) {}

// Works in three steps: read the active servers, query them on worker threads, then build the new
// cache on the calling thread alone. `cache_` is not touched until the last step, so it needs no
// lock.
Status ToolRouter::refresh_tool_cache() {
  diagnostic("🔄 Refreshing tool cache...\n");
  auto servers = db_.list_active_servers();
  if (!servers) return std::unexpected(servers.error());

  // Outcomes land in the slot of their server, so they are taken in the
  // name order of the listing whatever order the discoveries finish in.
  std::vector<Discovery> outcomes(servers->size());
  // The counter gives each index to exactly one worker, and each worker writes only its own slot
  // of a vector that no longer grows. With 10 servers, 8 workers take 0 to 7, whichever finish
  // first take 8 and 9, and the rest see 10 or more and stop.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < servers->size(); i = next++) {
      outcomes[i] = discover_server_tools(db_, pool_, (*servers)[i].name);
    }
  };
  {
    // The threads join when this block closes. The block must stay, since the code below reads the
    // outcomes without any other synchronisation.
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kMaxConcurrentDiscoveries, servers->size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  }

  ToolCache fresh;
  // One instant serves all entries, so providers of the same tool start with equal ages and the
  // tie rule in select_best() decides.
  const Instant now = clock_();
  std::size_t entries = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].ok) continue;
    for (auto& tool : outcomes[i].tools) {
      ToolProvider provider;
      provider.server_name = (*servers)[i].name;
      provider.tool_name = tool.name;
      provider.description = tool.description;
      // A tool listed without a schema gets JSON null.
      provider.input_schema = tool.input_schema.value_or(nlohmann::json());
      provider.last_used = now;
      provider.health = ProviderHealth::Healthy;
      fresh[tool.name].push_back(std::move(provider));
      ++entries;
    }
  }
  // The swap drops the old entries together with the marks record_use() left on them, and
  // references into their provider lists become invalid.
  cache_ = std::move(fresh);
  // The clock is read again, so freshness counts from the end of the refresh and slow discoveries
  // do not use it up.
  last_refresh_ = clock_();
  // This counts provider entries, not names: read_file on two servers counts as 2.
  diagnostic(fmt::format("🎉 Tool cache refreshed: {} tools available\n", entries));
  return {};
}

Result<ToolCache> ToolRouter::discover_all_tools() {
  diagnostic("🔍 Discovering tools across all servers...\n");
  if (auto refreshed = refresh_tool_cache(); !refreshed) return std::unexpected(refreshed.error());
  std::size_t entries = 0;
  // The views point into strings owned by `cache_`, which does not change before the set is gone.
  std::set<std::string_view> servers;
  for (const auto& [name, providers] : cache_) {
    entries += providers.size();
    for (const auto& provider : providers) servers.insert(provider.server_name);
  }
  diagnostic(fmt::format("✅ Discovered {} tools across {} servers\n", entries, servers.size()));
  return cache_;
}

bool ToolRouter::is_stale() const {
  // An empty cache is stale at any age, so while no server offers a tool each lookup asks again.
  // Otherwise 300 whole seconds is still fresh and 301 is not.
  return cache_.empty() || whole_seconds_since(last_refresh_, clock_()) > kFreshSeconds;
}

Status ToolRouter::ensure_fresh() {
  if (!is_stale()) return {};
  // A failed refresh is passed up, so lookups fail instead of answering from the stale cache that
  // is still in place.
  return refresh_tool_cache();
}

// Choosing a server does not mark it as used; that takes a separate record_use(), without which
// later choices see the same ages growing.
Result<RoutingDecision> ToolRouter::find_best_server(std::string_view tool_name) {
  diagnostic(fmt::format("🔍 Finding server for tool: {}\n", tool_name));
  if (auto fresh = ensure_fresh(); !fresh) return std::unexpected(fresh.error());
  auto found = cache_.find(std::string(tool_name));
  if (found == cache_.end()) {
    return std::unexpected(
        Error(fmt::format("Tool '{}' not found on any connected server", tool_name)));
  }
  const auto& providers = found->second;
  if (providers.empty()) {
    return std::unexpected(Error(fmt::format("Tool '{}' not available on any server", tool_name)));
  }
  auto chosen = select_best(providers, tool_name);
  if (!chosen) return std::unexpected(chosen.error());
  RoutingDecision decision;
  decision.server_name = chosen->server_name;
  decision.reason = selection_reason(*chosen, providers.size());
  for (const auto& provider : providers) {
    // The comparison is by server name, so a second entry of the chosen server is not offered as
    // an alternative to itself.
    if (provider.server_name != chosen->server_name) {
      decision.alternatives.push_back(provider.server_name);
    }
  }
  return decision;
}

Result<std::vector<ToolProvider>> ToolRouter::find_servers_for_tool(std::string_view tool_name) {
  if (auto fresh = ensure_fresh(); !fresh) return std::unexpected(fresh.error());
  auto found = cache_.find(std::string(tool_name));
  if (found == cache_.end()) return std::vector<ToolProvider>{};
  return found->second;
}

// Starts at 50, adds 100 for health and 10 for the exact name, and takes off one point per second
// of age up to 50. A healthy match used 49 s ago scores 50 + 100 - 49 + 10 = 111. Age and name
// together move the score by at most 60, so a healthy provider beats one that is not.
std::int64_t ToolRouter::score(const ToolProvider& provider, std::string_view tool_name) const {
  std::int64_t total = 50;
  if (provider.health == ProviderHealth::Healthy) total += 100;
  total -= std::min<std::int64_t>(whole_seconds_since(provider.last_used, clock_()), 50);
  if (provider.tool_name == tool_name) total += 10;
  return total;
}

Result<ToolProvider> ToolRouter::select_best(const std::vector<ToolProvider>& providers,
                                             std::string_view tool_name) const {
  if (providers.empty()) {
    return std::unexpected(Error(fmt::format("No candidates for tool: {}", tool_name)));
  }
  // The null pointer marks that nothing is chosen yet, so the first provider is taken whatever its
  // score, 0 included.
  const ToolProvider* best = nullptr;
  std::int64_t best_score = 0;
  for (const auto& provider : providers) {
    const std::int64_t s = score(provider, tool_name);
    // Among equal scores the later entry wins.
    if (best == nullptr || s >= best_score) {
      best = &provider;
      best_score = s;
    }
  }
  return *best;
}

std::string ToolRouter::selection_reason(const ToolProvider& chosen,
                                         std::size_t provider_count) const {
  // This comes before the health test, so a lone provider gets this reason even when it is
  // unhealthy.
  if (provider_count == 1) return "only available server";
  std::vector<std::string_view> words;
  if (chosen.health == ProviderHealth::Healthy) words.push_back("healthy");
  // This limit is separate from the score's cap: at 55 s a provider has already lost the full 50
  // points but is still called recently used.
  if (whole_seconds_since(chosen.last_used, clock_()) < 60) words.push_back("recently used");
  if (words.empty()) return "best available option";
  return fmt::format("{} server", fmt::join(words, ", "));
}

void ToolRouter::record_use(std::string_view tool_name, std::string_view server_name) {
  auto found = cache_.find(std::string(tool_name));
  if (found == cache_.end()) return;
  for (auto& provider : found->second) {
    // The search stops at the first entry of that server; a second one under the same tool name
    // keeps its old time.
    if (provider.server_name == server_name) {
      provider.last_used = clock_();
      return;
    }
  }
}

RoutingStats ToolRouter::routing_stats() const {
  RoutingStats stats;
  std::set<std::string_view> servers;
  stats.total_tools = cache_.size();
  for (const auto& [name, providers] : cache_) {
    if (providers.size() > 1) ++stats.multi_provider_tools;
    for (const auto& provider : providers) servers.insert(provider.server_name);
  }
  stats.active_servers = servers.size();
  const Instant now = clock_();
  // A clock behind the last refresh gives an age of zero, not a negative one.
  stats.cache_age = now > last_refresh_ ? now - last_refresh_ : std::chrono::steady_clock::duration{};
  return stats;
}

}  // namespace orv::tool_router
