// The writes of memory_vaults and memory_vault_overrides.
#include "memory/vault_store.h"

#include "db/database.h"
#include "db/sqlite_names.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::vaults {
namespace {

// Changes vaults and their per-chunk exceptions in two layers. The lower functions run SQL inside
// memory_db.with and hand back a status or a row count. Above them, create, update_rules and
// set_override check their input, call the lower functions, and turn a zero count into a message
// that names what was not found. get_by_name links the two: it reads a written vault back for the
// caller and supplies the id under which exceptions are stored.
constexpr std::string_view kInvalidName =
    "invalid vault name (1-60 chars: alphanumeric, dash, underscore, space, dot; no leading dash/dot)";

std::string no_vault(std::string_view name) { return "no vault named '" + std::string(name) + "'"; }

}  // namespace

// The length limit counts bytes, not characters: 20 characters of three bytes each make 60 and
// pass, 21 make 63 and fail.
bool valid_vault_name(std::string_view name) {
  // The empty test must precede front() below, and the UTF-8 test must precede the loop, which
  // decodes the bytes as characters.
  if (name.empty() || name.size() > 60 || !util::is_valid_utf8(name)) return false;
  if (name.front() == '-' || name.front() == '.') return false;
  // The loop has no increment because next() moves i past the character it decodes.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = tokenizer::unicode::next(name, i);
    if (c != U' ' && c != U'-' && c != U'_' && c != U'.' && !tokenizer::unicode::is_alphanumeric(c)) {
      return false;
    }
  }
  return true;
}

Status insert_vault(db::Database& memory_db, std::string_view name, std::string_view rules_json) {
  auto inserted = memory_db.with([&](db::Connection& c) {
    return c.execute("INSERT INTO memory_vaults (name, rules_json) VALUES (?1, ?2)", name, rules_json);
  });
  if (inserted) return {};
  // The table's own constraint finds the duplicate, so no lookup is needed before the insert.
  // SQLite words that failure "UNIQUE constraint failed".
  if (inserted.error().message().find("UNIQUE") != std::string::npos) {
    return fail("vault '" + std::string(name) + "' already exists");
  }
  return fail(inserted.error());
}

Result<std::int64_t> update_vault_rules(db::Database& memory_db, std::string_view rules_json,
                                        std::string_view name) {
  return memory_db.with([&](db::Connection& c) {
    return c.execute("UPDATE memory_vaults SET rules_json = ?1 WHERE name = ?2", rules_json, name);
  });
}

Status put_override(db::Database& memory_db, std::int64_t vault_id, std::string_view chunk_id,
                    std::string_view action) {
  auto put = memory_db.with([&](db::Connection& c) {
    // Replacing relies on the table holding (vault_id, chunk_id) unique; without that, a second
    // action would add a row beside the first.
    return c.execute(
        "INSERT OR REPLACE INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES (?1, ?2, ?3)",
        vault_id, chunk_id, action);
  });
  if (!put) return fail(put.error());
  return {};
}

Result<std::int64_t> delete_override(db::Database& memory_db, std::int64_t vault_id,
                                     std::string_view chunk_id) {
  return memory_db.with([&](db::Connection& c) {
    return c.execute("DELETE FROM memory_vault_overrides WHERE vault_id = ?1 AND chunk_id = ?2", vault_id,
                     chunk_id);
  });
}

Result<std::int64_t> delete_vault(db::Database& memory_db, std::string_view name) {
  return memory_db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // The exceptions go first because the subquery finds their vault id through the vault row. If
    // this delete fails, the vault row is left in place.
    auto overrides = c.execute(
        "DELETE FROM memory_vault_overrides WHERE vault_id IN (SELECT id FROM memory_vaults WHERE name = ?1)",
        name);
    if (!overrides) return fail(overrides.error());
    return c.execute("DELETE FROM memory_vaults WHERE name = ?1", name);
  });
}

Result<Vault> create(db::Database& memory_db, std::string_view name, const VaultRules& rules) {
  const std::string_view trimmed = util::trim(name);
  if (!valid_vault_name(trimmed)) return fail(std::string(kInvalidName));
  // Serialising comes before the insert, so rules that cannot be written as JSON leave no row
  // behind.
  auto rules_json = stored_rules_json(rules);
  if (!rules_json) return fail(rules_json.error());
  if (auto inserted = insert_vault(memory_db, trimmed, *rules_json); !inserted) {
    return fail(inserted.error());
  }
  return get_by_name(memory_db, trimmed);
}

Result<Vault> update_rules(db::Database& memory_db, std::string_view name, const VaultRules& rules) {
  auto rules_json = stored_rules_json(rules);
  if (!rules_json) return fail(rules_json.error());
  auto changed = update_vault_rules(memory_db, *rules_json, name);
  if (!changed) return fail(changed.error());
  // SQLite counts a matched row as changed even when the new text equals the old, so zero means
  // that no vault has this name.
  if (*changed == 0) return fail(no_vault(name));
  return get_by_name(memory_db, name);
}

Status set_override(db::Database& memory_db, std::string_view vault_name, std::string_view chunk_id,
                    std::optional<std::string_view> action) {
  auto vault = get_by_name(memory_db, vault_name);
  if (!vault) return fail(vault.error());
  // Clearing returns before the action and chunk checks, so an exception can be removed even when
  // its chunk no longer exists.
  if (!action) {
    auto deleted = delete_override(memory_db, vault->id, chunk_id);
    if (!deleted) return fail(deleted.error());
    return {};
  }
  if (*action != "include" && *action != "exclude") {
    return fail("action must be include|exclude (got '" + std::string(*action) + "')");
  }
  // The action was checked first, so a wrong action on an unknown chunk reports the action.
  auto count = count_chunk_id(memory_db, chunk_id);
  if (!count) return fail(count.error());
  if (*count == 0) return fail("no chunk with id '" + std::string(chunk_id) + "'");
  return put_override(memory_db, vault->id, chunk_id, *action);
}

}  // namespace orv::memory::vaults
