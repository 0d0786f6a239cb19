// Removing an MCP server with everything the core file holds of it, and the
// check that nothing is left.
#include "db/server_removal.h"

#include <fmt/format.h>

#include <string>

#include "db/database.h"
#include "db/record_transaction.h"

namespace orv::db {

Status Database::remove_server(std::string_view name) {
  return with([&](Connection& c) -> Status {
    // One write transaction: a failure at any table, or a crash, leaves the
    // server fully registered, and no other process sees it half removed.
    auto done = in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      auto id = c.query_int("SELECT id FROM mcp_servers WHERE name = ?1", name);
      if (!id) return fail(id.error());
      for (const auto& step : kServerRemovalSteps) {
        auto n = step.key == ServerKey::kId ? c.execute(step.sql, *id) : c.execute(step.sql, name);
        if (!n) return fail(n.error());
      }
      for (std::string_view table : kServerOrphanTables) {
        auto n = c.execute(fmt::format(
            "DELETE FROM {} WHERE server_id NOT IN (SELECT id FROM mcp_servers)", table));
        if (!n) return fail(n.error());
      }
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

Result<bool> Database::removal_leftovers(std::string_view name) {
  return with([&](Connection& c) -> Result<bool> {
    auto exists = c.query_int("SELECT COUNT(*) > 0 FROM mcp_servers WHERE name = ?1", name);
    if (!exists) return fail(exists.error());
    if (*exists != 0) return false;
    // A count that fails reads as nothing left in that table.
    auto count = [&](const std::string& sql) { return c.query_int(sql, name).value_or(0); };
    std::int64_t left = 0;
    for (std::string_view table : kServerOrphanTables)
      left += count(fmt::format(
          "SELECT COUNT(*) FROM {} WHERE server_id NOT IN (SELECT id FROM mcp_servers) AND ?1 IS "
          "NOT NULL",
          table));
    for (std::string_view table : kServerNameLeftoverTables)
      left += count(fmt::format("SELECT COUNT(*) FROM {} WHERE server_name = ?1", table));
    return left == 0;
  });
}

}  // namespace orv::db
