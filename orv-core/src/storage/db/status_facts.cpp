// The status fact operations of Database on memory.db; see database.h.
#include "db/status_facts.h"

#include "db/database.h"

namespace orv::db {
namespace {

// Finds the live memory chunks that a newer status fact may replace, marks a chosen chunk as
// replaced and empties the memory cache. The id of a returned candidate is what
// mark_chunk_replaced takes. Once marked, a chunk drops out of later searches, because the query
// wants invalid_class to be NULL.
constexpr std::string_view kCandidatesSql =
    "SELECT c.id, c.text, c.path FROM memory_chunks c "
    "JOIN memory_fts f ON f.rowid = c.rowid "
    "WHERE memory_fts MATCH ?1 AND c.chunk_tag = ?2 AND c.path != ?3 "
    "AND c.invalid_at IS NULL AND c.invalid_class IS NULL "
    "ORDER BY f.rank LIMIT 20";

// Older files may predate the supersession columns; the update below needs
// both.
Status ensure_supersession_columns(Connection& c) {
  for (const auto& [column, sql] :
       {std::pair<std::string_view, std::string_view>{
            "invalid_class", "ALTER TABLE memory_chunks ADD COLUMN invalid_class TEXT"},
        {"superseded_at", "ALTER TABLE memory_chunks ADD COLUMN superseded_at TEXT"}}) {
    auto exists = c.column_exists("memory_chunks", column);
    if (!exists) return std::unexpected(exists.error());
    // SQLite refuses to add a column that already exists, so the check is what lets this run
    // before every mark.
    if (!*exists) {
      if (auto added = c.execute_batch(sql); !added) return added;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<StatusFactCandidate>> Database::status_fact_candidates(
    std::string_view match_query, std::string_view tag, std::string_view exclude_path) {
  return with([&](Connection& c) -> Result<std::vector<StatusFactCandidate>> {
    auto stmt = c.prepare(kCandidatesSql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(match_query, tag, exclude_path); !bound) {
      return std::unexpected(bound.error());
    }
    std::vector<StatusFactCandidate> rows;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = stmt->read_text(0);
      auto text = stmt->read_text(1);
      auto path = stmt->read_text(2);
      // A row with an unreadable id, text or path is skipped; the rest of the search still counts.
      if (!id || !text || !path) continue;
      rows.push_back({std::move(*id), std::move(*text), std::move(*path)});
    }
    return rows;
  });
}

std::int64_t Database::mark_chunk_replaced(std::string_view chunk_id) {
  return with([&](Connection& c) -> std::int64_t {
    // A failure here or in the update returns 0, the same as a chunk that is absent or already
    // marked. The first superseded_at therefore survives a second call.
    if (!ensure_supersession_columns(c)) return 0;
    auto changed = c.execute(
        "UPDATE memory_chunks SET invalid_class = 'replaced', superseded_at = datetime('now') "
        "WHERE id = ?1 AND invalid_class IS NULL",
        chunk_id);
    return changed ? *changed : 0;
  });
}

void Database::clear_memory_cache() {
  with([](Connection& c) { (void)c.execute_batch("DELETE FROM memory_cache"); });
}

}  // namespace orv::db
