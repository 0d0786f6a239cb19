// The integrations verbs.
#include "cli/servers/integrations.h"

#include <fmt/format.h>

#include <vector>

#include "cli/servers/embed.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/integrations.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

using project::print_line;

// Prints stored integrations as a table or JSON, and disconnects or tests one of them by name. The
// two verbs for a single server resolve the name to an id first; a name without a match is a
// printed message and a success, while a failed lookup is an error. A test then runs in a fixed
// order: connect, list the tools, give the connection back, print, store the tools, refresh their
// embeddings.
std::string auth_label(const std::optional<std::string>& type) {
  if (!type) return "none";
  if (*type == "oauth_access_token") return "oauth";
  if (*type == "bearer_token") return "bearer";
  if (*type == "api_key") return "api_key";
  return "none";
}

// Malformed JSON, a document that is not an object, and an absent or non-text "url" all give an
// empty string, so one bad configuration cannot break the listing.
std::string url_of(const std::string& config) {
  auto doc = util::parse_json(config);
  if (!doc || !doc->is_object()) return "";
  auto url = doc->find("url");
  return url != doc->end() && url->is_string() ? url->get<std::string>() : "";
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// "connected" means that a credential is stored; no connection is tried. Absent optional values
// become null, but a missing address is an empty string.
nlohmann::json integration_json(const db::IntegrationRow& row) {
  return {{"connected", row.credential_type.has_value()},
          {"credential_type", text_or_null(row.credential_type)},
          {"expires_at", text_or_null(row.expires_at)},
          {"health", text_or_null(row.health_status)},
          {"mcp_url", url_of(row.connection_config)},
          {"name", row.name},
          {"tool_count", row.tool_count}};
}

Status integrations_list(db::Database& db, bool json, bool all) {
  auto rows = db::list_http_integrations(db);
  if (!rows) return fail(std::move(rows).error());
  std::vector<db::IntegrationRow> kept;
  // Without `all`, rows lacking a credential are dropped, for the table and the JSON alike.
  for (auto& row : *rows)
    if (all || row.credential_type) kept.push_back(std::move(row));
  // Handled before the empty check so that a script gets "[]" rather than the hint text.
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : kept) out.push_back(integration_json(row));
    print_line(out.dump(2));
    return {};
  }
  if (kept.empty()) {
    print_line("No remote apps connected.");
    print_line("or run: orv-core oauth-begin <name> <mcp-url> --redirect-uri <url>");
    return {};
  }
  // These widths must match the row format below. They are minimums: a name longer than 24
  // characters is not cut and pushes its row to the right.
  print_line(fmt::format("{:<24} {:<8} {:<6} {:<10} URL", "NAME", "AUTH", "TOOLS", "HEALTH"));
  std::string rule;
  for (int i = 0; i < 90; ++i) rule += "\u2500";
  print_line(rule);
  // AUTH is a shortened label in which an unrecognised credential type reads "none"; the JSON form
  // gives the stored text instead.
  for (const auto& row : kept)
    print_line(fmt::format("{:<24} {:<8} {:<6} {:<10} {}", row.name, auth_label(row.credential_type), row.tool_count,
                           row.health_status.value_or("unknown"), url_of(row.connection_config)));
  print_line("");
  print_line(fmt::format("{} integration(s) connected.", kept.size()));
  return {};
}

Status integrations_disconnect(db::Database& db, std::string_view name, const EvictServer& evict) {
  auto id = db::find_server_id(db, name);
  if (!id) return fail(std::move(id).error());
  if (!*id) {
    print_line(fmt::format("No integration named '{}' found.", name));
    return {};
  }
  // Eviction waits for this to succeed, so a failed disconnect leaves the pooled connection alone.
  if (auto done = db::disconnect_integration(db, **id); !done) return done;
  // A pooled connection elsewhere would keep using the deleted credentials.
  if (evict) evict(name);
  print_line(fmt::format("\u2705 Disconnected '{}' (credentials deleted, server deactivated).", name));
  return {};
}

Status integrations_test(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view name) {
  auto id = db::find_active_server_id(db, name);
  if (!id) return fail(std::move(id).error());
  if (!*id) {
    print_line(fmt::format("No active integration named '{}' found.", name));
    return {};
  }
  print_line(fmt::format("Testing integration '{}'...", name));
  auto client = pool.get_connection(name);
  if (!client) {
    print_line(fmt::format("\u274C Connection failed: {}", client.error().chain()));
    return {};
  }
  auto tools = client->list_tools();
  // Done before the listing is examined, so a failed listing still gives a stdio connection back.
  // The client is moved from here and must not be used afterwards.
  if (client->kind() == mcp_client::ConnectionKind::Stdio) pool.return_connection(name, std::move(*client));
  if (!tools) {
    print_line(fmt::format("\u26A0\uFE0F  Connected but tool discovery failed: {}", tools.error().chain()));
    return {};
  }
  print_line(fmt::format("\u2705 Connection OK \u2014 {} tools available:", tools->size()));
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < tools->size() && i < kShown; ++i) print_line(fmt::format("   \u2022 {}", (*tools)[i].name));
  // With 12 tools, ten names are followed by "... and 2 more"; with exactly ten this line is left
  // out.
  if (tools->size() > kShown) print_line(fmt::format("   ... and {} more", tools->size() - kShown));
  // The whole list is stored, not just the names shown. A failure here is a warning, and the
  // embeddings are refreshed regardless.
  if (auto stored = db.replace_server_tools(**id, *tools); !stored)
    project::print_error_text(fmt::format("\u26A0\uFE0F  Failed to persist tools: {}\n", stored.error().chain()));
  (void)embed_server_tools(db, name, *tools);
  return {};
}

}  // namespace orv::cli::servers
