// The writes of learnt id mappings.
#include "id_resolution/save_mapping.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "id_resolution/collect_mappings.h"
#include "project/output.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::id_resolution {
namespace {

// On a conflict REPLACE deletes the old row and inserts a new one, so columns not listed here,
// such as `created_at`, go back to their defaults.
constexpr std::string_view kSaveSql =
    "INSERT OR REPLACE INTO id_mappings (server_name, entity_type, name, mapped_id, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)";

void debug(const std::string& line) {
  if (env::is_set("DEBUG")) project::print_error_text(line + "\n");
}

}  // namespace

Result<bool> save_mapping(db::Database& db, std::string_view server_name,
                          std::string_view entity_type, std::string_view name,
                          std::string_view mapped_id) {
  return db.with([&](sqlite::Connection& c) -> Result<bool> {
    auto changed = c.execute(kSaveSql, server_name, entity_type, name, mapped_id);
    if (!changed) return fail(std::move(changed).error());
    // SQLite leaves rows deleted by REPLACE out of its change count, so a replacement counts as
    // one row, like a fresh insert.
    return *changed > 0;
  });
}

Result<std::size_t> learn_from_discovery_tools(db::Database& db, std::string_view server_name,
                                               const nlohmann::json& answer) {
  std::vector<IdMapping> entities;
  collect_mappings(answer, "", entities);
  std::size_t learnt = 0;
  // Each save takes the Database's lock anew and no transaction spans the loop. Entities that
  // share type and name are each counted, and the last one wins: ids "1" and "2" for the same user
  // give a count of 2 but one row holding "2".
  for (const IdMapping& e : entities) {
    auto written = save_mapping(db, server_name, e.entity_type, e.name, e.mapped_id);
    if (!written) return fail(std::move(written).error());
    if (!*written) continue;
    ++learnt;
    debug(fmt::format("\u2705 Learned: {}::{} \u2192 {} ({})", server_name, e.name, e.mapped_id,
                      e.entity_type));
  }
  // Reached after all writes succeeded; a failure above returns without this summary.
  if (learnt > 0) debug(fmt::format("\U0001F4DA Learned {} new mappings for {}", learnt, server_name));
  return learnt;
}

}  // namespace orv::id_resolution
