// The health columns of mcp_servers and the tool counts of the health check.
#include "db/server_health.h"

#include "db/database.h"

namespace orv::db {

// Records the outcome of a health check and reads back which tools a server has stored, finding
// the server by name. The two reads join `tools` to `mcp_servers`, so an unknown name yields zero
// or an empty list, not an error.
Status update_server_health(Database& db, std::string_view server_name, bool healthy) {
  return db.with([&](Connection& c) -> Status {
    auto done = c.execute(
        "UPDATE mcp_servers SET health_status = ?1, last_health_check = CURRENT_TIMESTAMP "
        "WHERE name = ?2",
        std::string_view(healthy ? "healthy" : "unhealthy"), server_name);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::int64_t> count_server_tools(Database& db, std::string_view server_name) {
  return db.with([&](Connection& c) {
    return c.query_int(
        "SELECT COUNT(*) FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name = ?1",
        server_name);
  });
}

Result<std::vector<std::string>> server_tool_names(Database& db, std::string_view server_name) {
  return db.with([&](Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare(
        "SELECT t.name FROM tools t JOIN mcp_servers s ON t.server_id = s.id WHERE s.name = ?1 "
        "ORDER BY t.name");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, server_name); !b) return fail(b.error());
    std::vector<std::string> names;
    bool first = true;
    while (true) {
      // `step` has two layers: an error means the query failed, while a false value means the rows
      // have run out.
      auto row = st->step();
      if (!row) {
        // A failure after the first row ends the list with what was read.
        if (first) return fail(row.error());
        break;
      }
      first = false;
      if (!*row) break;
      // A name that cannot be read as text is dropped, so this list can be shorter than the number
      // `count_server_tools` returns.
      if (auto name = st->read_text(0)) names.push_back(std::move(*name));
    }
    return names;
  });
}

}  // namespace orv::db
