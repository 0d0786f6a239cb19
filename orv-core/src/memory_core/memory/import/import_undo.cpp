// Import-job undo statements; see import_undo.h.
#include "memory/import/import_undo.h"

#include <fmt/format.h>

#include "db/database.h"
#include "memory/fact_group_store.h"
#include "memory/receipts.h"

namespace orv::memory::import {

// Holds the SQL behind undoing an import job, plus the wording of two refusals. Each database
// function does its work inside one Database::with callback and turns a failing statement into the
// returned error. The functions are independent of each other: the delete is given a path pattern
// and not a job id, so nothing here ties removed chunks to a job row, and marking the job is a
// separate call.
Result<std::optional<std::string>> import_job_source(db::Database& db, std::string_view id) {
  return db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare("SELECT source FROM import_jobs WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto row = st->step();
    // Two layers are checked here: an empty Result is a query that failed, while a false inside it
    // means that no row matched.
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    auto source = st->read_optional_text(0);
    if (!source) return std::nullopt;  // a value that is no text names no source
    return std::move(*source);
  });
}

Result<std::int64_t> import_undo_delete(db::Database& db, std::string_view path_pattern) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // Vectors are found through their chunks' paths, so they have to go while the chunk rows still
    // exist; after the next delete the subquery would match nothing and the vectors would stay
    // behind.
    if (auto d = c.execute(
            "DELETE FROM memory_embeddings WHERE chunk_id IN (SELECT id FROM memory_chunks WHERE "
            "path LIKE ?1)",
            path_pattern);
        !d)
      return fail(d.error());
    auto removed = c.execute("DELETE FROM memory_chunks WHERE path LIKE ?1", path_pattern);
    if (!removed) return fail(removed.error());
    // The chunks are already gone at this point, so nothing from here on changes the answer or
    // turns it into an error.
    receipts::record_receipt(c, kImportUndoCommand, *removed);
    (void)c.execute("DELETE FROM memory_files WHERE path LIKE ?1", path_pattern);
    fact_groups::clear_prompt_cache(c);
    return *removed;
  });
}

Status mark_import_undone(db::Database& db, std::string_view id) {
  return db.with([&](db::Connection& c) -> Status {
    if (auto u = c.execute("UPDATE import_jobs SET status='undone' WHERE id=?1", id); !u)
      return fail(u.error());
    return {};
  });
}

Error bad_extract_error(std::string_view value) {
  return Error(fmt::format("bad --extract '{}' — expected: background | now | skip", value));
}

Error no_import_job_error(std::string_view id) {
  return Error(fmt::format("no import job '{}' found", id));
}

}  // namespace orv::memory::import
