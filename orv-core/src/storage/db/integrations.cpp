// The integration queries of the core database.
#include "db/integrations.h"

#include <utility>

#include "db/database.h"
#include "db/rows.h"

namespace orv::db {
namespace {

// Lists the active HTTP servers with their credentials, looks up server ids by name, and
// disconnects a server, each inside one call of Database::with. Listed rows go from this statement
// through collect_rows to decode, which reads by position, so the select list and its column
// numbers must change together. The credential types are tested in the join condition and not in
// WHERE, so a server without a matching credential still gives a row, with the credential columns
// NULL.
constexpr std::string_view kListSql =
    "SELECT ms.name, ms.connection_config, sc.credential_type, sc.expires_at, ms.health_status,\n"
    "                    (SELECT COUNT(*) FROM tools t WHERE t.server_id = ms.id) AS tool_count\n"
    "             FROM mcp_servers ms\n"
    "             LEFT JOIN server_credentials sc ON sc.server_id = ms.id\n"
    "               AND sc.credential_type IN ('oauth_access_token', 'bearer_token', 'api_key')\n"
    "             WHERE ms.active = 1 AND ms.connection_type = 'http'\n"
    "             ORDER BY ms.name";

// Stops at the first column that cannot be read and returns that error. Only the name and the tool
// count must be present; the other four columns may be NULL.
Result<IntegrationRow> decode(const Statement& st) {
  IntegrationRow row;
  auto name = read_text(st, 0);
  if (!name) return fail(std::move(name).error());
  row.name = std::move(*name);
  // A NULL configuration reads as no URL, as text that is not JSON does.
  auto config = read_optional_text(st, 1);
  if (!config) return fail(std::move(config).error());
  row.connection_config = config->value_or("");
  auto type = read_optional_text(st, 2);
  if (!type) return fail(std::move(type).error());
  row.credential_type = std::move(*type);
  auto expires = read_optional_text(st, 3);
  if (!expires) return fail(std::move(expires).error());
  row.expires_at = std::move(*expires);
  auto health = read_optional_text(st, 4);
  if (!health) return fail(std::move(health).error());
  row.health_status = std::move(*health);
  auto tools = read_int(st, 5);
  if (!tools) return fail(std::move(tools).error());
  row.tool_count = *tools;
  return row;
}

// No row is nothing, not the no-row error.
Result<std::optional<std::int64_t>> one_id(Database& db, std::string_view sql, std::string_view name) {
  return db.with([&](Connection& c) -> Result<std::optional<std::int64_t>> {
    auto st = c.prepare(sql);
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(name); !b) return fail(std::move(b).error());
    // Collects the matches and keeps the front one. The statements have no ORDER BY, so callers
    // should not count on a particular id if several rows share the name.
    auto ids = collect_rows(*st, [](const Statement& s) { return read_int(s, 0); });
    if (!ids) return fail(std::move(ids).error());
    if (ids->empty()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{ids->front()};
  });
}

}  // namespace

Result<std::vector<IntegrationRow>> list_http_integrations(Database& db) {
  return db.with([&](Connection& c) -> Result<std::vector<IntegrationRow>> {
    auto st = c.prepare(kListSql);
    if (!st) return fail(std::move(st).error());
    return collect_rows(*st, decode);
  });
}

// Still finds a server after disconnect_integration, which clears active but keeps the row.
Result<std::optional<std::int64_t>> find_server_id(Database& db, std::string_view name) {
  return one_id(db, "SELECT id FROM mcp_servers WHERE name = ?1", name);
}

// Gives nothing both for an unknown name and for a server that is switched off.
Result<std::optional<std::int64_t>> find_active_server_id(Database& db, std::string_view name) {
  return one_id(db, "SELECT id FROM mcp_servers WHERE name = ?1 AND active = 1", name);
}

// All three statements take the server id as ?1, which lets one loop run them. A repeated call, or
// one with an unknown id, matches no rows to delete and still succeeds.
Status disconnect_integration(Database& db, std::int64_t server_id) {
  return db.with([&](Connection& c) -> Status {
    for (std::string_view sql : {"DELETE FROM server_credentials WHERE server_id = ?1",
                                 "DELETE FROM oauth_configs WHERE server_id = ?1",
                                 "UPDATE mcp_servers SET active = 0 WHERE id = ?1"}) {
      // Stopping here keeps the server active when a delete fails, so it is not marked as
      // disconnected while its stored settings remain.
      if (auto done = c.execute(sql, server_id); !done) return fail(std::move(done).error());
    }
    return {};
  });
}

}  // namespace orv::db
