// The reminder message stored with an installed server.
#include "db/database.h"

namespace orv::db {

Status Database::set_reminder_message(std::string_view name, std::string_view message) {
  return with([&](Connection& c) -> Status {
    auto n =
        c.execute("UPDATE mcp_servers SET reminder_message = ?1 WHERE name = ?2", message, name);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
