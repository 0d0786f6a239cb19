// Creating, changing and deleting memory vaults and their per-chunk
// exceptions in memory.db: the single statements, and the operations of the
// vault commands built on them (name check, duplicate name, unknown vault,
// override action and chunk checks). Nothing in a vault is ever copied: an
// exception names a chunk by id.
//
// Thread-safe: each statement holds the Database's lock for its run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memory/vaults.h"
#include "util/error.h"

namespace orv::memory::vaults {

// The name rule of `create`, on a name already trimmed: 1 to 60 bytes of
// valid UTF-8, each character a letter or digit of any script, a space,
// "-", "_" or "."; the first neither "-" nor ".".
bool valid_vault_name(std::string_view name);

// Statements.

// Inserts (name, rules_json). A failure whose text holds "UNIQUE" becomes
// "vault '{name}' already exists"; any other keeps its text.
Status insert_vault(db::Database& memory_db, std::string_view name, std::string_view rules_json);
// Sets rules_json of the vault named exactly `name`; the rows changed.
Result<std::int64_t> update_vault_rules(db::Database& memory_db, std::string_view rules_json,
                                        std::string_view name);
// Inserts or replaces the exception (vault_id, chunk_id, action).
Status put_override(db::Database& memory_db, std::int64_t vault_id, std::string_view chunk_id,
                    std::string_view action);
// Deletes that exception; the rows deleted.
Result<std::int64_t> delete_override(db::Database& memory_db, std::int64_t vault_id,
                                     std::string_view chunk_id);
// Deletes the named vault's exceptions, then its row; the vault rows
// deleted (0 when there is no such vault).
Result<std::int64_t> delete_vault(db::Database& memory_db, std::string_view name);

// Operations.

// Trims the name, checks it ("invalid vault name (1-60 chars: alphanumeric,
// dash, underscore, space, dot; no leading dash/dot)"), stores the rules in
// their stored form and returns the vault read back under the trimmed name.
Result<Vault> create(db::Database& memory_db, std::string_view name, const VaultRules& rules);

// Replaces the rules of the vault named exactly `name` (not trimmed),
// keeping its exceptions; "no vault named '{name}'" when no row changed.
Result<Vault> update_rules(db::Database& memory_db, std::string_view name, const VaultRules& rules);

// With an action, "include" or "exclude" ("action must be include|exclude
// (got '{action}')") for an existing chunk ("no chunk with id '{id}'",
// archived chunks exist): sets the vault's one exception for that chunk.
// Without one: clears it, silently when there was none. An unknown vault
// fails first with get_by_name's error.
Status set_override(db::Database& memory_db, std::string_view vault_name, std::string_view chunk_id,
                    std::optional<std::string_view> action);

}  // namespace orv::memory::vaults
