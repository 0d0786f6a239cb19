// Reading the vault names, failing open.
#include "cli/mcp/known_vaults.h"

#include "db/database.h"
#include "memory/vaults.h"

namespace orv::cli::mcp {

KnownVaults known_vaults(const std::filesystem::path& memory_db) {
  auto db = db::Database::new_memory(memory_db.string());
  // Either failure gives no set rather than an empty one: an empty set would make the reports mark
  // every client's vault as missing.
  if (!db) return std::nullopt;
  auto vaults = memory::vaults::list_vaults(**db);
  if (!vaults) return std::nullopt;
  std::set<std::string> names;
  for (auto& v : *vaults) names.insert(std::move(v.name));
  return names;
}

}  // namespace orv::cli::mcp
