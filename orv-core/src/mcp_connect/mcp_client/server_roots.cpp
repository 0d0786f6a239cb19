#include "mcp_client/server_roots.h"

#include "db/database.h"
#include "db/server_side.h"

namespace orv::mcp_client {

std::vector<ChildRoot> stored_roots(db::Database* database, std::optional<std::int64_t> server_id) {
  std::vector<ChildRoot> roots;
  if (database == nullptr || !server_id) return roots;
  auto rows = database->list_server_roots(*server_id);
  if (!rows) return roots;
  for (auto& row : *rows) roots.push_back(ChildRoot{std::move(row.uri), row.name.value_or("")});
  return roots;
}

}  // namespace orv::mcp_client
