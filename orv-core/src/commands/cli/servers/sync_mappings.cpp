// The id-mapping discovery of `sync-mappings`.
#include "cli/servers/sync_mappings.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <utility>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/routing_records.h"
#include "db/servers.h"
#include "id_resolution/id_resolution.h"
#include "id_resolution/save_mapping.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "tool_call/session_calls.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

void debug(const std::string& line) {
  if (env::is_set("DEBUG")) project::print_error_text(line + "\n");
}

}  // namespace

Result<std::size_t> discover_mappings(db::Database& db, connection_pool::ConnectionPool& pool,
                                      std::string_view server_name) {
  debug(fmt::format("\U0001F50D Auto-discovering mappings for server: {}", server_name));
  auto tools = db.list_enabled_server_tools(server_name);
  if (!tools) return fail(std::move(tools).error());
  std::set<std::string, std::less<>> offered;
  for (const records::Tool& t : *tools) offered.insert(t.name);

  for (std::string_view tool : kDiscoveryTools) {
    if (!offered.contains(tool)) continue;
    debug(fmt::format("   Trying tool: {}", tool));
    auto client = pool.get_connection(server_name);
    if (!client) {
      debug(fmt::format("\u26A0\uFE0F Failed to get connection for {}: {}", server_name,
                        client.error().chain()));
      return fail(fmt::format("Connection failed: {}", client.error().chain()));
    }
    auto answer = tool_call::call_tool_audited(*client, tool, nlohmann::json::object());
    // A stdio client goes back to the pool; other kinds are copies.
    if (client->kind() == mcp_client::ConnectionKind::Stdio)
      pool.return_connection(server_name, std::move(*client));
    if (!answer) {
      debug(fmt::format("   Tool {} exists but call failed: {}", tool, answer.error().chain()));
      continue;
    }
    auto learnt = id_resolution::learn_from_discovery_tools(db, server_name, *answer);
    if (!learnt) {
      debug(fmt::format("\u26A0\uFE0F Failed to learn from {} response: {}", tool,
                        learnt.error().chain()));
      continue;
    }
    if (*learnt > 0) {
      debug(fmt::format("\u2705 Auto-discovered {} mappings via {}", *learnt, tool));
      return *learnt;
    }
  }
  debug(fmt::format("\u26A0\uFE0F No auto-discovery tools found/worked for {}", server_name));
  return 0;
}

Status sync_mappings(db::Database& db, connection_pool::ConnectionPool& pool,
                     std::string_view server_name, bool verbose) {
  if (verbose) env::set("DEBUG", "1");
  auto server = db.get_server(server_name);
  if (!server) return fail(std::move(server).error());
  if (!*server) return fail(fmt::format("Server '{}' not found", server_name));
  project::print_line(fmt::format("\U0001F50D Auto-discovering mappings for server: {}", server_name));

  auto learnt = discover_mappings(db, pool, server_name);
  if (!learnt) return fail(fmt::format("Auto-discovery failed: {}", learnt.error().chain()));

  if (*learnt > 0) {
    project::print_line(fmt::format("\u2705 Discovered {} mappings for {}", *learnt, server_name));
    if (verbose) {
      auto mappings = id_resolution::load_mappings(db, server_name);
      if (!mappings) return fail(std::move(mappings).error());
      if (!mappings->empty()) {
        project::print_line("");
        project::print_line("\U0001F4CB Discovered mappings:");
        for (const id_resolution::IdMapping& m : *mappings)
          project::print_line(fmt::format("   {}::{} \u2192 {}", m.entity_type, m.name, m.mapped_id));
      }
    }
    return {};
  }

  auto intents = db::list_server_intent_mappings(db, server_name);
  if (intents && !intents->empty()) {
    project::print_line(fmt::format(
        "\u2139\uFE0F  No ID mappings discovered via auto-discovery for {}", server_name));
    project::print_line(fmt::format("   This server uses static intent mappings ({} configured).",
                                    intents->size()));
    project::print_line("   ID mappings will be learned automatically from API responses during usage.");
  } else {
    project::print_line(fmt::format("\u26A0\uFE0F  No mappings discovered for {}", server_name));
    project::print_line(
        "   The server may not have discovery tools, or mappings will be learned from usage.");
  }
  return {};
}

}  // namespace orv::cli::servers
