/*
 * Runs a registry search and turns its result into the text of the command. search_catalogue sends
 * a banner to the sink, makes the client, searches, logs the number found and then sends what
 * search_report built. search_report only formats: it keeps the order it is given and touches
 * neither network nor database.
 */
#include "cli/servers/search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "server_discovery/registry_search.h"
#include "work_logger/work_logger.h"

namespace orv::cli::servers {

std::string search_report(std::string_view query,
                          std::span<const server_discovery::RegistryEntry> entries,
                          std::size_t limit) {
  const std::size_t n = entries.size();
  std::string out;
  if (n == 0) {
    out += fmt::format("❌ No servers found for query: \"{}\"\n", query);
    out += "💡 Try different keywords or check your internet connection\n";
    return out;
  }
  // With 12 entries and a limit of 10, ten are shown and the closing line suggests --limit 12. A
  // limit of 0 shows no entry but still gives the count.
  const std::size_t shown = std::min(limit, n);
  out += fmt::format("✅ Found {} servers (showing top {}):\n\n", n, shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& e = entries[i];
    out += fmt::format("{}. 📦 {}\n", i + 1, e.name);
    out += fmt::format("   📝 {}\n", e.description);
    if (!e.tags.empty()) out += fmt::format("   🏷️  Tags: {}\n", fmt::join(e.tags, ", "));
    // The test is for presence, not value, so a known count of 0 is printed as "Downloads: 0".
    if (e.rating) out += fmt::format("   ⭐ Rating: {:.1f}/5.0\n", *e.rating);
    if (e.downloads) out += fmt::format("   📊 Downloads: {}\n", *e.downloads);
    out += fmt::format("   🔧 Install: {}\n\n", e.install_method.text());
  }
  if (n > limit)
    out += fmt::format("💡 Showing {} of {} results. Use --limit {} to see more.\n", limit, n, n);
  out += "🚀 To install a server: orv-core install <server-name>\n";
  return out;
}

Status search_catalogue(const db::DatabasePtr& database, std::string_view query,
                        std::span<const std::string> keywords, std::size_t limit,
                        const TextSink& sink) {
  // The banner goes out before the search; if the sink fails here, nothing is searched or logged.
  if (auto s = sink(fmt::format("🔍 Searching for MCP servers: \"{}\"\n", query)); !s) return s;
  auto client = server_discovery::RegistryClient::create(database);
  if (!client) return std::unexpected(client.error());
  const auto entries = server_discovery::search_registries(*client, query, keywords);
  // The work log is a record of what happened; a failed write loses only it.
  if (database) {
    // The logged number is everything found, not the part shown, and a search without results is
    // logged as well.
    const work_logger::WorkLogger logger(database);
    (void)logger.log(fmt::format("Discovered {} MCP servers for query '{}'", entries.size(), query),
                     "discovery");
  }
  return sink(search_report(query, entries, limit));
}

}  // namespace orv::cli::servers
