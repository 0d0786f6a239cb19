/*
 * Prints server status, tool matches and health totals from what the database holds, without
 * connecting to a server. Each report reads through Database and passes its text piece by piece to
 * the sink, line ends included. The first read or write that fails ends the report and is
 * returned, so text already written stays written. The status and statistics reports share the
 * same health lookup and icons, so they show a server alike.
 */
#include "cli/servers/cached_reports.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "db/catalogue.h"
#include "db/database.h"
#include "db/servers.h"

namespace orv::cli::servers {
namespace {

// A server's stored health text; "unknown" when no row has the name. A NULL
// health fails with the reader's column-type error.
Result<std::string> health_text(db::Database& db, std::string_view name) {
  // Two layers: the Result fails when the read fails, while the optional inside it is empty when
  // no row has the name.
  auto health = db.server_health_status(name);
  if (!health) return std::unexpected(health.error());
  return health->value_or("unknown");
}

// Only the two exact words have icons of their own.
std::string_view health_icon(std::string_view health) {
  if (health == "healthy") return "✅";
  if (health == "unhealthy") return "❌";
  return "❓";
}

// An unknown server is reported as text and the sink's own status is returned, so the command
// still succeeds, unlike the administration verbs, which fail.
Status show_one_status(db::Database& db, std::string_view name, const TextSink& sink) {
  auto config = db.get_server_config(name);
  if (!config) return std::unexpected(config.error());
  if (!*config) return sink(fmt::format("❌ Server not found: {}\n", name));
  auto health = health_text(db, name);
  if (!health) return std::unexpected(health.error());
  if (auto s = sink(fmt::format("{} {} - {} (id: {})\n", health_icon(*health), name, *health,
                                (*config)->id));
      !s)
    return s;
  // Only an absent description is skipped; an empty one still prints its label.
  if (const auto& description = (*config)->config.description) {
    if (auto s = sink(fmt::format("   Description: {}\n", *description)); !s) return s;
  }
  auto counts = db.server_capability_counts(name);
  if (!counts) return std::unexpected(counts.error());
  return sink(fmt::format("   🔧 Tools: {}  📝 Prompts: {}  📄 Resources: {}\n", counts->tools_count,
                          counts->prompts_count, counts->resources_count));
}

Status show_all_statuses(db::Database& db, const TextSink& sink) {
  auto servers = db.list_servers();
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) {
    if (auto s = sink("🔍 No servers connected yet.\n"); !s) return s;
    return sink("Use: orv-core connect <name> <command> <args...>\n");
  }
  if (auto s = sink(fmt::format("🔍 Server status ({} servers, from DB cache):\n", servers->size()));
      !s)
    return s;
  if (auto s = sink("\n"); !s) return s;
  // The health is looked up again by name for each server, so a failure halfway leaves the earlier
  // servers printed and returns the error.
  for (const auto& server : *servers) {
    auto health = health_text(db, server.name);
    if (!health) return std::unexpected(health.error());
    if (auto s = sink(fmt::format("  {} {} - {}\n", health_icon(*health), server.name, *health)); !s)
      return s;
  }
  return {};
}

}  // namespace

Status show_cached_status(db::Database& db, std::optional<std::string_view> server,
                          const TextSink& sink) {
  // Only an absent name selects the full list; an empty name is looked up like any other.
  return server ? show_one_status(db, *server, sink) : show_all_statuses(db, sink);
}

Status search_cached_tools(db::Database& db, std::string_view text, const TextSink& sink) {
  if (auto s = sink(fmt::format("🔍 Searching for tool: {}\n", text)); !s) return s;
  auto matches = db.search_tools(text);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) {
    if (auto s = sink(fmt::format("❌ Tool '{}' not found in database\n", text)); !s) return s;
    return sink("💡 Try 'orv-core list-tools-db' to see all cached tools\n");
  }
  if (auto s = sink(fmt::format("✅ Found {} match(es) for '{}':\n", matches->size(), text)); !s)
    return s;
  if (auto s = sink("\n"); !s) return s;
  // A server named with the empty text gets no header of its own.
  std::string_view previous;
  for (const auto& match : *matches) {
    // A header is printed when the server differs from that of the match before, so the grouping
    // relies on a server's matches arriving together. The view stays valid because matches
    // outlives the loop.
    if (match.server != previous) {
      if (auto s = sink(fmt::format("📦 {}:\n", match.server)); !s) return s;
      previous = match.server;
    }
    const std::string tool_line = match.description
                                      ? fmt::format("  🔧 {} - {}\n", match.name, *match.description)
                                      : fmt::format("  🔧 {}\n", match.name);
    if (auto s = sink(tool_line); !s) return s;
  }
  return {};
}

Status show_health_stats(db::Database& db, const TextSink& sink) {
  if (auto s = sink("📈 Health Statistics (cached)\n"); !s) return s;
  if (auto s = sink(std::string(50, '=') + "\n"); !s) return s;
  auto servers = db.list_servers();
  if (!servers) return std::unexpected(servers.error());
  // Returning here also keeps the total above zero for the division at the end.
  if (servers->empty()) return sink("No servers configured.\n");
  if (auto s = sink("\n🖥️  Server Breakdown:\n"); !s) return s;
  std::uint64_t healthy = 0;
  std::uint64_t unhealthy = 0;
  std::uint64_t other = 0;
  for (const auto& server : *servers) {
    auto health = health_text(db, server.name);
    if (!health) return std::unexpected(health.error());
    // Everything but the two exact words lands in the last counter, which the summary calls
    // unknown, even though the server's own line shows its stored text.
    if (*health == "healthy")
      ++healthy;
    else if (*health == "unhealthy")
      ++unhealthy;
    else
      ++other;
    if (auto s = sink(fmt::format("   {} {}: {}\n", health_icon(*health), server.name, *health)); !s)
      return s;
  }
  const std::uint64_t total = servers->size();
  if (auto s = sink(fmt::format("\n📊 Overall: {} total, {} healthy, {} unhealthy, {} unknown\n", total,
                                healthy, unhealthy, other));
      !s)
    return s;
  // Multiplies before the integer division, which rounds down: 2 healthy of 3 gives 200 / 3 = 66%.
  // Dividing first would give 0 unless all were healthy.
  return sink(fmt::format("   Health Rate: {}%\n", healthy * 100 / total));
}

}  // namespace orv::cli::servers
