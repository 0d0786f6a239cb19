// Record lookup and edit operations; see record_ops.h.
#include "memory/record_ops.h"

#include <utility>

#include "db/database.h"
#include "db/rows.h"
#include "memory/fact_group_store.h"

namespace orv::memory::record_ops {

// Looks up memory chunks and their references, and edits a chunk's pin flag, page link or archived
// flag. The functions that take a Database run all their statements inside one db.with callback,
// while unarchive_chunks works on a Connection the caller already has and unarchive_locked wraps
// it. Changing the pin or archived flag also clears the prompt cache, after the update has
// succeeded. A failed update comes back as an error.
Result<std::vector<MemoryGetRow>> get_chunks(db::Database& db, std::string_view key) {
  return db.with([&](db::Connection& c) -> Result<std::vector<MemoryGetRow>> {
    auto by_id = db::query_readable_rows(c, "SELECT id, path, scope, text FROM memory_chunks WHERE id = ?1",
                               read_memory_get_row, key);
    // An error ends the search just as a hit does; only an empty result moves on to the next,
    // wider lookup.
    if (!by_id || !by_id->empty()) return by_id;
    auto by_path = db::query_readable_rows(
        c, "SELECT id, path, scope, text FROM memory_chunks WHERE path = ?1 ORDER BY start_line",
        read_memory_get_row, key);
    if (!by_path || !by_path->empty()) return by_path;
    // The last resort treats the key as the start of a path: "memory/2026" becomes "memory/2026%",
    // which finds every file of that year, up to 50 chunks.
    const std::string prefix = std::string(key) + "%";
    return db::query_readable_rows(
        c, "SELECT id, path, scope, text FROM memory_chunks WHERE path LIKE ?1 ORDER BY path, start_line LIMIT 50",
        read_memory_get_row, prefix);
  });
}

// The row is counted before the update, so an unknown id returns the default outcome and leaves
// both the table and the prompt cache untouched.
Result<PinOutcome> set_pinned(db::Database& db, std::string_view id, bool pinned) {
  return db.with([&](db::Connection& c) -> Result<PinOutcome> {
    auto count = c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE id = ?1", id);
    if (!count || *count == 0) return PinOutcome{};
    auto changed = c.execute("UPDATE memory_chunks SET pinned = ?1 WHERE id = ?2",
                             static_cast<std::int64_t>(pinned ? 1 : 0), id);
    if (!changed) return fail(changed.error());
    fact_groups::clear_prompt_cache(c);
    return PinOutcome{PinState::Updated, *changed};
  });
}

// The patterns go to LIKE as given, so the caller supplies the wildcards. A reference matching
// both is returned once, and the join leaves out references whose chunk no longer exists.
Result<std::vector<MemoryRefRow>> find_refs(db::Database& db, std::string_view pattern_a,
                                            std::string_view pattern_b) {
  static constexpr std::string_view kSql =
      "SELECT mr.kind, mr.raw, mr.target, mc.path, mc.start_line, mc.end_line\n"
      "             FROM memory_refs mr\n"
      "             JOIN memory_chunks mc ON mc.id = mr.chunk_id\n"
      "             WHERE mr.raw LIKE ?1 OR mr.raw LIKE ?2\n"
      "             ORDER BY mc.path, mc.start_line\n"
      "             LIMIT 200";
  return db.with(
      [&](db::Connection& c) { return db::query_readable_rows(c, kSql, read_memory_ref_row, pattern_a, pattern_b); });
}

Result<PageLinkResult> stamp_page_link(db::Database& db, std::string_view id, std::string_view page_key,
                                       std::string_view host) {
  // The update comes first and its row count is kept in the result even if the chunk cannot be
  // read back afterwards.
  return db.with([&](db::Connection& c) -> Result<PageLinkResult> {
    auto changed =
        c.execute("UPDATE memory_chunks SET source_url = ?2, source_host = ?3 WHERE id = ?1", id, page_key, host);
    if (!changed) return fail(changed.error());
    PageLinkResult out;
    out.changed = *changed;
    auto st = c.cached("SELECT path, start_line, text FROM memory_chunks WHERE id = ?1");
    // From here on a failed read is not an error, since the link is already written; the result
    // then has found left unset.
    if (!st || !st->bind(1, id)) return out;
    auto row = st->step();
    if (!row || !*row) return out;
    auto path = st->read_optional_text(0);
    auto line = st->read_optional_int(1);
    auto text = st->read_optional_text(2);
    // The three values are checked together, so path, line and text are either all filled in or
    // all left at their defaults.
    if (!path || !line || !text) return out;
    out.path = std::move(*path);
    out.start_line = *line;
    out.text = std::move(*text);
    out.found = true;
    return out;
  });
}

// Without an id this covers every archived chunk. The count and the update use the same condition,
// so a dry run reports what a real run would restore.
Result<UnarchiveCounts> unarchive_chunks(db::Connection& c, const std::optional<std::string>& id, bool dry_run) {
  UnarchiveCounts counts;
  auto matched = id ? c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE archived = 1 AND id = ?1", *id)
                    : c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE archived = 1");
  if (!matched) return fail(matched.error());
  counts.archived_matched = *matched;
  // Returning here also keeps the prompt cache when there is nothing to restore.
  if (dry_run || counts.archived_matched < 1) return counts;
  auto restored = id ? c.execute("UPDATE memory_chunks SET archived = 0 WHERE archived = 1 AND id = ?1", *id)
                     : c.execute("UPDATE memory_chunks SET archived = 0 WHERE archived = 1");
  if (!restored) return fail(restored.error());
  counts.restored = *restored;
  fact_groups::clear_prompt_cache(c);
  return counts;
}

Result<UnarchiveCounts> unarchive_locked(db::Database& db, const std::optional<std::string>& id, bool dry_run) {
  return db.with([&](db::Connection& c) { return unarchive_chunks(c, id, dry_run); });
}

}  // namespace orv::memory::record_ops
