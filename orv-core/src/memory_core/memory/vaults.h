// Memory vaults as read from memory.db: the rules that select a vault's
// chunks (`VaultRules`, with their stored, display and export forms), the
// vault list, the lookup by name and the counts around a vault's per-chunk
// exceptions. Writing vaults is vault_store.h; turning rules into chunks is
// vault_resolve.h.
//
// Thread-safe: each database call holds the Database's lock for its run.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::vaults {

// What a vault selects. Read from JSON text with config::json_record: every
// key optional (missing keys keep the defaults below), unknown keys ignored,
// a key given twice an error, only white space after the object.
struct VaultRules {
  static constexpr std::string_view kName = "VaultRules";
  static constexpr bool kTableOnly = true;

  std::vector<std::string> scopes;         // scope prefixes
  std::vector<std::string> tags;           // chunk tags, any letter case
  std::optional<std::string> project;      // project id the chunks carry
  std::vector<std::string> pinned_scopes;  // admitted besides `project`'s chunks
  std::optional<std::int64_t> since_days;  // 0 or less: no age limit
  bool include_imports = false;            // "import:" scopes too
  std::vector<std::string> hosts;          // sites, subdomains included
  bool include_profile = false;            // read by rendering only

  void fields(auto& f) {
    f("scopes", scopes);
    f("tags", tags);
    f("project", project);
    f("pinned_scopes", pinned_scopes);
    f("since_days", since_days);
    f("include_imports", include_imports);
    f("hosts", hosts);
    f("include_profile", include_profile);
  }
  friend bool operator==(const VaultRules&, const VaultRules&) = default;
};

// The rules in `text`; the reader's error (with its place) otherwise.
Result<VaultRules> parse_rules(std::string_view text);

// The stored form: compact JSON, all eight keys in declaration order, none
// as null, empty lists as []. Fails only with the serialiser's error (text
// that is not UTF-8).
Result<std::string> stored_rules_json(const VaultRules& rules);

// The display form: the stored form indented by two spaces a level.
Result<std::string> display_rules_json(const VaultRules& rules);

// The export form: a JSON object value holding all eight keys (sorted, as
// every built value).
nlohmann::json vault_rules_value(const VaultRules& rules);

// One row of memory_vaults as read back.
struct Vault {
  std::int64_t id = 0;
  std::string name;
  VaultRules rules;  // the defaults when the stored text does not read
  std::string created_at;
};

// Every vault, ordered by name byte by byte. Rows that do not read (a NULL
// created_at, a name that is not text) are skipped; rules that do not parse
// read as the defaults. Fails only when the statement cannot run.
Result<std::vector<Vault>> list_vaults(db::Database& memory_db);

// The first listed vault whose name is exactly `name` (case-sensitive);
// "no vault named '{name}'" when there is none.
Result<Vault> get_by_name(db::Database& memory_db, std::string_view name);

// The numbers of a vault's "include" and "exclude" exceptions. A count that
// cannot be read is 0; never fails.
struct OverrideCounts {
  std::int64_t included = 0;
  std::int64_t excluded = 0;
  friend bool operator==(const OverrideCounts&, const OverrideCounts&) = default;
};
OverrideCounts override_counts(db::Database& memory_db, std::int64_t vault_id);

// How many memory_chunks rows have this id (archived ones count).
Result<std::int64_t> count_chunk_id(db::Database& memory_db, std::string_view chunk_id);

}  // namespace orv::memory::vaults
