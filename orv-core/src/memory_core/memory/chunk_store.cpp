// The chunk-table operations other modules call; see chunk_store.h.
#include "memory/chunk_store.h"

#include <utility>

#include "db/database.h"
#include "memory/chunk_lookups.h"
#include "sqlite/sqlite.h"

namespace orv::memory {
namespace {

constexpr int kTextColumn = 3;  // SQLITE_TEXT

// Gives nothing for NULL, and also for a number or blob, which SQLite would otherwise convert to
// text.
std::optional<std::string> text_column(sqlite::Statement& row, int column) {
  if (row.column_type(column) != kTextColumn) return std::nullopt;
  return row.column_text(column);
}

// The index shares its rowid with the chunk table, hence the join. A better match has a lower
// rank, so ascending order puts the best first and the limit keeps the top 20. Chunks with either
// invalidation mark are left out.
constexpr std::string_view kCandidatesSql =
    "SELECT c.id, c.text, c.path FROM memory_chunks c "
    "JOIN memory_fts f ON f.rowid = c.rowid "
    "WHERE memory_fts MATCH ?1 AND c.chunk_tag = ?2 AND c.path != ?3 "
    "AND c.invalid_at IS NULL AND c.invalid_class IS NULL "
    "ORDER BY f.rank LIMIT 20";

// Older files may predate the supersession columns; the update below needs
// both.
Status ensure_supersession_columns(sqlite::Connection& c) {
  // SQLite refuses to add a column that is already there, so each is looked up first, which makes
  // repeated calls harmless. The first failure ends the loop and is returned.
  for (const auto& [column, sql] :
       {std::pair<std::string_view, std::string_view>{
            "invalid_class", "ALTER TABLE memory_chunks ADD COLUMN invalid_class TEXT"},
        {"superseded_at", "ALTER TABLE memory_chunks ADD COLUMN superseded_at TEXT"}}) {
    auto exists = c.column_exists("memory_chunks", column);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      if (auto added = c.execute_batch(sql); !added) return added;
    }
  }
  return {};
}

}  // namespace

// Counts archived and invalidated chunks too, unlike count_live_chunks.
Result<std::int64_t> count_chunks(db::Database& memory) {
  return memory.with(
      [](sqlite::Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_chunks"); });
}

Result<std::int64_t> count_live_chunks(db::Database& memory) {
  return memory.with([](sqlite::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE archived=0 AND invalid_at IS NULL");
  });
}

// Rows come back in the order of `ids`, and a repeated id gives a repeated row. `limit` counts
// rows kept, not ids tried: with limit 2 and the ids missing, a, b, c the result is a and b.
// Failures only shorten the list.
std::vector<DatedChunk> dated_chunks(db::Database& memory, std::span<const std::string> ids,
                                     std::size_t limit) {
  return memory.with([&](sqlite::Connection& c) {
    std::vector<DatedChunk> rows;
    auto statement = c.prepare(
        "SELECT path, text, chunk_tag, COALESCE(valid_at, created_at), superseded_at "
        "FROM memory_chunks WHERE id = ?1");
    if (!statement) return rows;
    for (const std::string& id : ids) {
      if (rows.size() >= limit) break;
      (void)statement->reset();
      // SQLite rejects a bind on a statement that has been stepped and not reset, which is why the
      // reset comes before this on every pass.
      if (!statement->bind(1, id)) continue;
      auto found = statement->step();
      if (!found || !*found) continue;
      auto path = text_column(*statement, 0);
      auto text = text_column(*statement, 1);
      // Path and text are required. The tag and the two dates may be absent without losing the
      // row.
      if (!path || !text) continue;
      rows.push_back({std::move(*path), std::move(*text), text_column(*statement, 2),
                      text_column(*statement, 3), text_column(*statement, 4)});
    }
    (void)statement->reset();
    return rows;
  });
}

// The longest id list whose statement the connection keeps.
constexpr std::size_t kCachedIdLists = 64;

// Looks up the principal of each id in one statement. A failed prepare and a failed bind are
// reported in separate fields, while a failed step just ends the reading and keeps the entries
// found so far. With no ids the text ends in "IN ()", which SQLite accepts and which matches
// nothing.
ChunkPrincipals chunk_principals(db::Database& memory, const std::vector<std::string>& ids) {
  const std::string sql =
      "SELECT id, principal_id FROM memory_chunks WHERE id IN (" + search::placeholders(ids.size()) + ")";
  return memory.with([&](sqlite::Connection& c) {
    ChunkPrincipals out;
    // A search's hits (at most 50) ask this after every search: their
    // texts stay prepared, a longer list's is prepared for itself.
    auto st = ids.size() <= kCachedIdLists ? c.cached(sql) : c.prepare(sql);
    if (!st) {
      out.prepare_error = st.error().message();
      return out;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Running with some values unbound would treat them as NULL and silently miss their chunks,
      // so this stops with an empty map and the error.
      if (auto b = st->bind(static_cast<int>(i + 1), ids[i]); !b) {
        out.bind_error = b.error().message();
        return out;
      }
    }
    for (;;) {
      auto row = st->step();
      // A failed step leaves nothing further to read reliably.
      if (!row || !*row) break;
      if (st->column_is_null(0)) continue;
      auto id = st->read_text(0);
      if (!id) continue;
      // A chunk without a principal still gets an entry, so callers can tell it from an id that
      // has no row.
      out.by_id.insert_or_assign(*std::move(id), st->column_optional_text(1));
    }
    return out;
  });
}

std::unordered_map<std::string, ValidityWindow> validity_windows(db::Database& memory,
                                                                 const std::vector<std::string>& ids) {
  return memory.with([&](sqlite::Connection& c) {
    std::unordered_map<std::string, ValidityWindow> out;
    // The window starts at valid_at, or at created_at when no such date was stored.
    auto st = c.prepare("SELECT COALESCE(valid_at, created_at), superseded_at FROM memory_chunks WHERE id = ?1");
    // Files from before supersession have no superseded_at column.
    if (!st) st = c.prepare("SELECT COALESCE(valid_at, created_at), NULL FROM memory_chunks WHERE id = ?1");
    if (!st) return out;
    for (const auto& id : ids) {
      // One id that cannot be bound or read is skipped and the rest are still answered.
      if (!st->reset() || !st->bind(1, id)) continue;
      auto row = st->step();
      if (!row || !*row) continue;
      auto from = st->read_optional_text(0);
      auto to = st->read_optional_text(1);
      // Tests whether the reads failed, not whether the values are NULL: a chunk that was never
      // superseded has a NULL end and keeps its window.
      if (!from || !to) continue;
      out.insert_or_assign(id, ValidityWindow{*std::move(from), *std::move(to)});
    }
    return out;
  });
}

std::vector<std::string> chunk_texts(db::Database& memory, std::span<const std::string> ids) {
  return memory.with([&](sqlite::Connection& c) {
    // The result lines up with `ids` by position, so it is sized up front and an id with no row,
    // or any failure, leaves an empty string in its place. Callers cannot tell that from a chunk
    // whose text is empty.
    std::vector<std::string> texts(ids.size());
    auto st = c.prepare("SELECT text FROM memory_chunks WHERE id = ?1");
    if (!st) return texts;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (st->reset() && st->bind(1, ids[i])) {
        if (auto row = st->step(); row && *row) texts[i] = st->column_text(0);
      }
    }
    return texts;
  });
}

// Unlike the lookups above, a failing prepare, bind or step is returned as an error, and rows read
// before it are dropped. A match query with bad full-text syntax ends here as well.
Result<std::vector<StatusFactCandidate>> status_fact_candidates(db::Database& memory,
                                                                std::string_view match_query,
                                                                std::string_view tag,
                                                                std::string_view exclude_path) {
  return memory.with([&](sqlite::Connection& c) -> Result<std::vector<StatusFactCandidate>> {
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
      // The row is skipped after the LIMIT has been applied, so it uses up one of the 20 places.
      if (!id || !text || !path) continue;
      rows.push_back({std::move(*id), std::move(*text), std::move(*path)});
    }
    return rows;
  });
}

// Returns how many chunks were marked: 1, or 0 when the id is unknown, the chunk already has a
// class, or something failed. The class condition means a second call changes nothing and the
// first superseded_at stands. invalid_at is not touched, so count_live_chunks goes on counting the
// chunk while status_fact_candidates no longer offers it.
std::int64_t mark_chunk_replaced(db::Database& memory, std::string_view chunk_id) {
  return memory.with([&](sqlite::Connection& c) -> std::int64_t {
    if (!ensure_supersession_columns(c)) return 0;
    auto changed = c.execute(
        "UPDATE memory_chunks SET invalid_class = 'replaced', superseded_at = datetime('now') "
        "WHERE id = ?1 AND invalid_class IS NULL",
        chunk_id);
    return changed ? *changed : 0;
  });
}

}  // namespace orv::memory

namespace orv::memory::age_label {

// Holds entries only for superseded chunks, so an absent id means no date was found. In a file
// without the superseded_at column the prepare fails and the map is empty, which reads the same
// way.
std::map<std::string, std::string> superseded_since(db::Database& memory,
                                                    std::span<const std::string> ids) {
  return memory.with([&](sqlite::Connection& c) {
    std::map<std::string, std::string> superseded;
    auto statement = c.prepare(
        "SELECT superseded_at FROM memory_chunks WHERE id = ?1 AND superseded_at IS NOT NULL");
    if (!statement) return superseded;
    for (const std::string& id : ids) {
      (void)statement->reset();
      if (!statement->bind(1, id)) continue;
      auto found = statement->step();
      if (!found || !*found) continue;
      if (statement->column_type(0) != kTextColumn) continue;
      superseded[id] = statement->column_text(0);
    }
    (void)statement->reset();
    return superseded;
  });
}

}  // namespace orv::memory::age_label
