// The principal steps of the `continuity` commands; see principal_ops.h.
#include "continuity/principal_ops.h"

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::continuity_commands {
namespace {

// Runs the principal statements of the `continuity` commands against whichever database handle the
// caller passes, core or memory. Updates that bind two values go through run, which takes the
// handle's lock for one statement and returns the number of rows changed; the others call with
// themselves. Listing uses the query below, whose column order read_row relies on, and whose alias
// count is a subquery so that a principal without aliases is still listed, with 0.
constexpr std::string_view kListSql =
    "SELECT p.id, p.tenant_id, p.display_name, p.email, p.is_self, p.merged_into,\n"
    "                    (SELECT COUNT(*) FROM principal_aliases a WHERE a.principal_id = p.id) AS alias_count\n"
    "               FROM principals p\n"
    "              ORDER BY p.is_self DESC, p.created_at ASC";

// `first` binds to ?1 and `second` to ?2. In the statements here ?1 is the new value and ?2 picks
// the rows, so swapping the arguments would move data the wrong way.
Result<std::int64_t> run(db::Database& db, std::string_view sql, std::string_view first, std::string_view second) {
  return db.with([&](sqlite::Connection& c) -> Result<std::int64_t> {
    auto changed = c.execute_cached(sql, first, second);
    if (!changed) return std::unexpected(changed.error());
    return *changed;
  });
}

// Columns 0-2 text, 3 and 5 optional text, 4 and 6 integers.
Result<PrincipalRow> read_row(const sqlite::Statement& st) {
  // The indexes follow kListSql's select list: a column added or moved there must be changed here
  // too. The first column that cannot be read ends the row with its error.
  PrincipalRow row;
  auto id = st.read_text(0);
  if (!id) return std::unexpected(id.error());
  row.id = *std::move(id);
  auto tenant = st.read_text(1);
  if (!tenant) return std::unexpected(tenant.error());
  row.tenant_id = *std::move(tenant);
  auto name = st.read_text(2);
  if (!name) return std::unexpected(name.error());
  row.display_name = *std::move(name);
  auto email = st.read_optional_text(3);
  if (!email) return std::unexpected(email.error());
  row.email = *std::move(email);
  auto is_self = st.read_int(4);
  if (!is_self) return std::unexpected(is_self.error());
  row.is_self = *is_self;
  auto merged = st.read_optional_text(5);
  if (!merged) return std::unexpected(merged.error());
  row.merged_into = *std::move(merged);
  auto aliases = st.read_int(6);
  if (!aliases) return std::unexpected(aliases.error());
  row.alias_count = *aliases;
  return row;
}

}  // namespace

Result<bool> principal_exists(db::Database& core, std::string_view id) {
  return core.with([&](sqlite::Connection& c) -> Result<bool> {
    auto st = c.cached("SELECT 1 FROM principals WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto bound = st->bind_all(id); !bound) return std::unexpected(bound.error());
    // No column is read: step gives true when a row came back and false when there is none.
    return st->step();
  });
}

// An unknown source and one without aliases both give 0; principal_exists tells them apart.
Result<std::int64_t> move_aliases(db::Database& core, std::string_view target, std::string_view source) {
  return run(core, "UPDATE principal_aliases SET principal_id = ?1 WHERE principal_id = ?2", target, source);
}

Result<std::int64_t> move_chunks(db::Database& memory, std::string_view target, std::string_view source) {
  return run(memory, "UPDATE memory_chunks SET principal_id = ?1 WHERE principal_id = ?2", target, source);
}

Status mark_merged(db::Database& core, std::string_view target, std::string_view source) {
  // The count is dropped, so a source id matching no row also returns success.
  auto changed = run(core, "UPDATE principals SET merged_into = ?1 WHERE id = ?2", target, source);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<std::int64_t> backfill_chunk_principals(db::Database& memory, std::string_view self_id) {
  return memory.with([&](sqlite::Connection& c) -> Result<std::int64_t> {
    // Called directly because run binds two values and this statement has one. A stamped chunk no
    // longer matches IS NULL, so a repeat changes nothing and returns 0.
    auto changed = c.execute_cached("UPDATE memory_chunks SET principal_id = ?1 WHERE principal_id IS NULL", self_id);
    if (!changed) return std::unexpected(changed.error());
    return *changed;
  });
}

Status update_self_fields(db::Database& core, std::string_view id, std::optional<std::string_view> display_name,
                          std::optional<std::string_view> email) {
  if (display_name) {
    auto changed = run(core, "UPDATE principals SET display_name = ?1 WHERE id = ?2", *display_name, id);
    if (!changed) return std::unexpected(changed.error());
  }
  // The name update has already taken effect by now, so a failure here leaves the new name with
  // the old e-mail.
  if (email) {
    auto changed = run(core, "UPDATE principals SET email = ?1 WHERE id = ?2", *email, id);
    if (!changed) return std::unexpected(changed.error());
  }
  return {};
}

Result<std::vector<PrincipalRow>> list_principals(db::Database& core) {
  return core.with([&](sqlite::Connection& c) -> Result<std::vector<PrincipalRow>> {
    auto st = c.cached(kListSql);
    if (!st) return std::unexpected(st.error());
    std::vector<PrincipalRow> rows;
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      // End of the rows; an empty table gives an empty list, not an error.
      if (!*more) break;
      auto row = read_row(*st);
      if (!row) return std::unexpected(row.error());
      rows.push_back(*std::move(row));
    }
    return rows;
  });
}

}  // namespace orv::continuity_commands
