// Vault resolution: the one place where a vault's rules become SQL. The
// rules turn into one SELECT over the live chunks of memory.db (never an
// archived one, never a hidden fact), and the vault's per-chunk exceptions
// then remove chunks or append live ones the rules missed. Every consumer of
// a vault (preview, `mem rules`, search limited to a vault, the vault pack)
// goes through `resolve` and never reads the rules itself.
//
// Thread-safe: each database call holds the Database's lock for its whole
// run and writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Statement;
}

namespace orv::memory::vaults {

struct Vault;
struct VaultRules;

// One member chunk of a vault: the memory_chunks columns of the same names.
struct VaultChunk {
  std::string id;
  std::string path;
  std::string scope;
  std::optional<std::string> chunk_tag;
  std::string text;
  std::optional<std::string> created_at;
  std::optional<std::string> project_id;

  bool operator==(const VaultChunk&) const = default;
};

// A selection statement whose result columns are exactly id, path, scope,
// chunk_tag, text, created_at, project_id; `params` are the texts bound to
// ?1, ?2, ... in order; `vault_id` names whose exceptions apply.
struct SelectionPlan {
  std::string sql;
  std::vector<std::string> params;
  std::int64_t vault_id = 0;
};

// The statement every selection starts from: live chunks only.
inline constexpr std::string_view kSelectionBase =
    "SELECT id, path, scope, chunk_tag, text, created_at, project_id FROM memory_chunks "
    "WHERE archived = 0 AND invalid_at IS NULL";

// Each host trimmed, every leading "www." (exact case) removed, lower-cased;
// empty results dropped. Order kept. Pure.
std::vector<std::string> normalise_hosts(std::span<const std::string> hosts);

// The statement and parameters for `rules`: kSelectionBase with the scope,
// import, tag, project, age and host clauses appended in that order, every
// value bound, never written into the text. No order, no limit. Pure.
SelectionPlan selection_plan(const VaultRules& rules, std::int64_t vault_id);

// Runs the plan and applies the vault's exceptions: the rule members minus
// every "exclude", then each "include" not already present whose chunk is
// live, in the exceptions' row order. Unreadable rows are skipped; a failed
// include lookup skips that id. Fails when the statement does not prepare,
// when its placeholder count differs from the number of parameters, or when
// the exceptions cannot be read.
Result<std::vector<VaultChunk>> run_selection(db::Database& memory_db, const SelectionPlan& plan);

// run_selection of the vault's selection_plan.
Result<std::vector<VaultChunk>> resolve(db::Database& memory_db, const Vault& vault);

// Row readers over a prepared, bound cursor: each call steps on to the next
// row that reads (a wrong type, text that is not UTF-8 or a NULL required
// text skips the row; a failed step ends the walk), none at the end; the
// collectors gather the rest in row order. Columns as VaultChunk, and
// (chunk_id, action) for an exception row.
std::optional<VaultChunk> next_chunk_row(sqlite::Statement& cursor);
std::vector<VaultChunk> collect_chunk_rows(sqlite::Statement& cursor);
struct OverrideRow {
  std::string chunk_id;
  std::string action;
};
std::optional<OverrideRow> next_override_row(sqlite::Statement& cursor);
std::vector<OverrideRow> collect_override_rows(sqlite::Statement& cursor);

// Resolved chunks stamped with the rules' project, and the rest (pinned
// scopes and include exceptions).
struct ProjectLeg {
  std::uint64_t stamped = 0;
  std::uint64_t pinned = 0;
};

// The counts that describe a resolved vault.
struct VaultPreview {
  std::string vault;
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_scope;
  std::map<std::string, std::uint64_t> by_tag;  // untagged under "(untagged)"
  std::uint64_t include_overrides = 0;
  std::uint64_t exclude_overrides = 0;
  std::optional<ProjectLeg> project_leg;  // when the rules set a project
  std::vector<std::string> ids;           // in resolution order
};

// The preview of the vault named `name`: "no vault named '{name}'" when
// there is none, or the resolution's database error.
Result<VaultPreview> preview(db::Database& memory_db, std::string_view name);

// The counts of already resolved chunks (pure; preview's steps 3 to 5).
VaultPreview preview_of(const Vault& vault, std::span<const VaultChunk> chunks,
                        std::uint64_t include_overrides, std::uint64_t exclude_overrides);

// The preview as a JSON object value (sorted keys; "project_leg" null or
// {"pinned", "stamped"}).
nlohmann::json preview_value(const VaultPreview& preview);

}  // namespace orv::memory::vaults
