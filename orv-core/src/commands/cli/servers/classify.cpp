/*
 * Substring tests on a server's name, command and arguments produce its tags and its one-line
 * description, which are then written over what the database holds for it. The backfill reads the
 * server list once, then for one server at a time parses the stored arguments, calls both guesses
 * and sends the update. The two guesses keep no state and can disagree: the tag rules look for a
 * runtime in the command, while the description rules look for it in the arguments.
 */
#include "cli/servers/classify.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cli/servers/stored_args.h"
#include "db/database.h"
#include "db/server_metadata.h"
#include "db/servers.h"
#include "project/output.h"

namespace orv::cli::servers {
namespace {

// Matches inside longer words too: "python" is found in "python3".
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Only "./" and "/" count as paths, so "../srv" and a bare "srv" do not.
bool is_path_command(std::string_view command) { return command.starts_with("./") || command.starts_with("/"); }

}  // namespace

std::vector<std::string> guess_server_category(std::string_view name, std::string_view command) {
  std::vector<std::string> tags;
  // Appends a whole group without looking for tags already present, which is how duplicates arise.
  const auto add = [&tags](std::initializer_list<const char*> group) {
    for (const char* tag : group) tags.emplace_back(tag);
  };
  // One test for both words, so a command holding "node" and "npx" still gets a single "nodejs".
  if (contains(command, "node") || contains(command, "npx")) add({"nodejs"});
  if (contains(command, "python")) add({"python"});
  if (is_path_command(command)) add({"native"});
  // The name rules are independent tests, not a chain: "browser-monitor" collects the monitor
  // group and then the browser group.
  if (contains(name, "monitor")) add({"monitoring", "system", "performance"});
  if (contains(name, "browser")) add({"browser", "automation", "web"});
  if (contains(name, "memoria")) add({"ai", "analysis", "codebase", "memory"});
  if (contains(name, "advisor")) add({"assistant", "recommendation", "installation"});
  if (contains(name, "puppeteer")) add({"puppeteer", "automation", "browser"});
  if (contains(name, "sequential")) add({"reasoning", "thinking", "ai"});
  add({"manual"});
  return tags;
}

std::string guess_server_description(std::string_view name, std::string_view command,
                                     std::span<const std::string> args) {
  // Here the first hit returns, so order is priority: "browser-monitor" is described as a monitor
  // and "puppeteer-browser" as a browser.
  if (contains(name, "monitor")) return "System monitoring and performance metrics server";
  if (contains(name, "browser")) return "Browser automation and web scraping tools";
  if (contains(name, "memoria")) return "Intelligent codebase analysis and memory system";
  if (contains(name, "advisor")) return "MCP server recommendation and installation assistant";
  if (contains(name, "puppeteer")) return "Browser automation with Puppeteer tools";
  if (contains(name, "sequential")) return "Sequential thinking and reasoning tools";
  // Joining lets one rule see words from different arguments, and the space stops a word forming
  // across a boundary: {"no", "de"} gives "no de", which does not match "node".
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  // Both words are needed: {"node", "build/main.js", "npx"} has no "dist" and falls through to the
  // npx rule.
  if (contains(joined, "node") && contains(joined, "dist")) return "Node.js MCP server with compiled TypeScript";
  if (contains(joined, "npx")) return "NPM package MCP server";
  if (contains(joined, "python")) return "Python MCP server";
  if (is_path_command(command)) return "Native binary MCP server";
  return "MCP server";
}

namespace {

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which is raised to 0.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

Status backfill_metadata(db::Database& db, bool /*force: every row is rewritten anyway*/) {
  project::print_line("🔄 Backfilling Enhanced MCP Orchestration metadata...");
  auto servers = db.list_servers();
  if (!servers) return std::unexpected(servers.error());
  std::size_t updated = 0;
  for (const auto& server : *servers) {
    // Arguments that cannot be parsed count as an empty list, so the row is still rewritten from
    // its name and command.
    const std::vector<std::string> args = parse_stored_args(server.args).value_or(std::vector<std::string>{});
    db::ServerMetadataUpdate update;
    update.description = guess_server_description(server.name, server.command, args);
    update.install_method = "manual";
    update.tags = guess_server_category(server.name, server.command);
    update.metadata = nlohmann::json{{"backfilled_at", unix_seconds_now()},
                                     {"discovery_method", "backfill"},
                                     {"original_connection", "legacy"}};
    // A failed row is reported and the loop goes on; only successful writes enter the final count.
    if (auto written = db.update_server_metadata(server.name, update)) {
      ++updated;
      project::print_line(fmt::format("✅ Updated: {} - {}", server.name, *update.description));
    } else {
      project::print_line(fmt::format("⚠️  Failed to update {}: {}", server.name, written.error().chain()));
    }
  }
  project::print_line("\n🎉 Backfill completed!");
  project::print_line(fmt::format("✅ Updated {} servers with Enhanced metadata", updated));
  project::print_line("💡 Use 'orv-core registry --detailed' to see the Enhanced information");
  return {};
}

}  // namespace orv::cli::servers
