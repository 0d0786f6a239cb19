// Memory vaults as stored in memory.db's memory_vaults table: read only.
// The rules are carried as their stored text; their evaluation lives with
// the code that discloses memory through a vault.
//
// Thread-safe: one statement under the Database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::vaults {

struct Vault {
  std::int64_t id = 0;
  std::string name;
  std::string rules_json;  // as stored
  std::optional<std::string> created_at;
};

// Every vault, by name.
Result<std::vector<Vault>> list_vaults(db::Database& memory_db);

}  // namespace orv::memory::vaults
