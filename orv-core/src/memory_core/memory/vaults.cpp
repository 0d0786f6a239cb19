// The vault rules' forms and the reads of memory_vaults and
// memory_vault_overrides.
#include "memory/vaults.h"

#include <exception>

#include "config/json_record.h"
#include "db/database.h"
#include "db/sqlite_names.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::memory::vaults {
namespace {

// Turns vault rules into JSON and back, and reads vaults, exception counts and chunk counts from
// the database. Both text forms pass through dump, which differs only in the indent and turns an
// exception of the serialiser into a failed Result. list_vaults parses the rules of each row it
// keeps, and get_by_name searches that list, so a row the list skips cannot be found by name
// either.
Result<std::string> dump(const VaultRules& rules, int indent) {
  try {
    return config::json_record::to_json(rules).dump(indent);
  } catch (...) {
    return fail(util::exception_message(std::current_exception()));
  }
}

}  // namespace

Result<VaultRules> parse_rules(std::string_view text) {
  return config::json_record::read_text<VaultRules>(text);
}

// An indent of -1 makes nlohmann's dump write one line without added white space.
Result<std::string> stored_rules_json(const VaultRules& rules) { return dump(rules, -1); }

Result<std::string> display_rules_json(const VaultRules& rules) { return dump(rules, 2); }

// Building a plain nlohmann::json sorts the keys, as its objects are ordered maps. No text is
// written here, so strings that are not UTF-8 do not fail until the value is dumped.
nlohmann::json vault_rules_value(const VaultRules& rules) {
  return nlohmann::json(config::json_record::to_json(rules));
}

Result<std::vector<Vault>> list_vaults(db::Database& memory_db) {
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<Vault>> {
    auto st = c.prepare("SELECT id, name, rules_json, created_at FROM memory_vaults ORDER BY name");
    if (!st) return fail(st.error());
    std::vector<Vault> vaults;
    for (;;) {
      // A step has three outcomes: an error ends the listing, false means no more rows, true means
      // a row to read.
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto id = st->read_int(0);
      auto name = st->read_text(1);
      auto rules_json = st->read_text(2);
      auto created_at = st->read_text(3);
      if (!id || !name || !rules_json || !created_at) continue;
      auto rules = parse_rules(*rules_json);
      // Unreadable rules do not hide the vault: a row holding "not json" is listed with default
      // rules.
      vaults.push_back(Vault{*id, std::move(*name), rules ? std::move(*rules) : VaultRules{},
                             std::move(*created_at)});
    }
    return vaults;
  });
}

Result<Vault> get_by_name(db::Database& memory_db, std::string_view name) {
  auto vaults = list_vaults(memory_db);
  if (!vaults) return fail(vaults.error());
  for (auto& vault : *vaults) {
    // The list is local and about to go, so the match is moved out rather than copied.
    if (vault.name == name) return std::move(vault);
  }
  return fail("no vault named '" + std::string(name) + "'");
}

OverrideCounts override_counts(db::Database& memory_db, std::int64_t vault_id) {
  return memory_db.with([&](db::Connection& c) {
    // Each count falls back to 0 on its own, so one failing query does not spoil the other.
    const auto count = [&](std::string_view sql) {
      return c.query_int(sql, vault_id).value_or(0);
    };
    return OverrideCounts{
        count("SELECT COUNT(*) FROM memory_vault_overrides WHERE vault_id = ?1 AND action = 'include'"),
        count("SELECT COUNT(*) FROM memory_vault_overrides WHERE vault_id = ?1 AND action = 'exclude'")};
  });
}

Result<std::int64_t> count_chunk_id(db::Database& memory_db, std::string_view chunk_id) {
  return memory_db.with([&](db::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE id = ?1", chunk_id);
  });
}

}  // namespace orv::memory::vaults
