// Chunk backfills and the reference rebuild; see chunk_backfills.h.
#include "memory/chunk_backfills.h"

#include <algorithm>
#include <map>
#include <utility>

#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "memory/bullet_tags.h"
#include "memory/sync_rows.h"

namespace orv::memory::backfills {

namespace {

// One pending write: the rowid finds the row again in write_tags, and the tag is held as an own
// string until then.
struct TagUpdate {
  std::int64_t rowid = 0;
  std::string tag;
};

// Steps 1-3 of the backfill: the counts, the untagged rows and their tags.
Result<std::vector<TagUpdate>> plan_tags(db::Connection& c, TagBackfill& report) {
  auto total = c.query_int("SELECT COUNT(*) FROM memory_chunks");
  if (!total) return fail(total.error());
  auto tagged = c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE chunk_tag IS NOT NULL");
  if (!tagged) return fail(tagged.error());
  report.total = *total;
  report.already_tagged = *tagged;

  auto st = c.prepare("SELECT rowid, text FROM memory_chunks WHERE chunk_tag IS NULL");
  if (!st) return fail(st.error());
  // The rows are gathered in full before any update, so the walk never runs over a table that is
  // being changed.
  const auto rows = db::collect_id_text_pairs(*st);
  report.untagged_read = rows.size();

  std::vector<TagUpdate> updates;
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [rowid, text] : rows) {
    const auto tag = memory::leading_tag(text);
    // A text without a recognised tag keeps its NULL, so a later run reads it again. That is why
    // untagged_read can exceed would_tag.
    if (!tag) continue;
    ++counts[std::string(*tag)];
    updates.push_back({rowid, std::string(*tag)});
  }
  report.would_tag = updates.size();
  report.by_tag.assign(counts.begin(), counts.end());
  // The map hands the tags over in alphabetical order, and the stable sort keeps that order among
  // equal counts: DONE 2, ISSUE 5, PREF 2 becomes ISSUE, DONE, PREF.
  std::stable_sort(report.by_tag.begin(), report.by_tag.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return updates;
}

// Step 7, inside the caller's transaction.
Result<std::uint64_t> write_tags(db::Connection& c, const std::vector<TagUpdate>& updates) {
  // With the trigger gone, the updates below run without firing it. Dropping it is part of the
  // caller's transaction, so a rollback brings it back along with the old tags.
  if (auto s = c.execute_batch("DROP TRIGGER IF EXISTS memory_chunks_au"); !s)
    return fail(s.error());
  auto st = c.prepare("UPDATE memory_chunks SET chunk_tag = ?1 WHERE rowid = ?2");
  if (!st) return fail(st.error());
  std::uint64_t written = 0;
  for (const TagUpdate& u : updates) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind in each round.
    if (auto r = st->reset(); !r) return fail(r.error());
    if (auto b = st->bind_all(u.tag, u.rowid); !b) return fail(b.error());
    if (auto step = st->step(); !step) return fail(step.error());
    ++written;
  }
  // The schema's statements are all IF NOT EXISTS: on a file that opened
  // through it they lay the dropped trigger again from its one definition
  // and leave the rest as it is.
  if (auto s = db::apply_memory_schema(c); !s) return fail(s.error());
  return written;
}

}  // namespace

// With apply false this only plans: the report tells what would be tagged, and nothing is written.
// With apply true the same plan is made and carried out, so both modes fill the same counts and
// only the second sets written here.
Result<TagBackfill> backfill_chunk_tags(db::Database& db, bool apply) {
  return db.with([&](db::Connection& c) -> Result<TagBackfill> {
    TagBackfill report;
    if (!apply) {
      auto updates = plan_tags(c, report);
      if (!updates) return fail(updates.error());
      return report;
    }
    auto written = db::in_write_transaction<std::uint64_t>(
        c, [&](db::Connection& tx) -> Result<std::uint64_t> {
          // Planned inside the write transaction, so the rowids and counts describe the very state
          // that is updated; no other connection can add or retag a chunk between reading and
          // writing.
          auto updates = plan_tags(tx, report);
          if (!updates) return fail(updates.error());
          return write_tags(tx, *updates);
        });
    if (!written) return fail(written.error());
    // Set only once the transaction has succeeded, so a failed run never reports written tags.
    report.written = *written;
    return report;
  });
}

// Without force a path is counted by its undated chunks only, and one whose chunks all have
// valid_at does not appear. With force every chunk counts, dated or not.
Result<std::vector<PathChunkCount>> event_time_paths(db::Database& db, bool force) {
  return db.with([&](db::Connection& c) {
    return db::query_readable_rows(
        c,
        force ? "SELECT path, COUNT(*) FROM memory_chunks GROUP BY path ORDER BY path"
              : "SELECT path, COUNT(*) FROM memory_chunks WHERE valid_at IS NULL GROUP BY path "
                "ORDER BY path",
        read_path_chunk_count);
  });
}

// Uses the same condition as event_time_paths, so pass the same force to both; otherwise the rows
// changed here do not match the count listed there. Without force, dates already set are kept.
Result<std::int64_t> set_path_valid_at(db::Database& db, bool force, std::string_view path,
                                       std::string_view at) {
  return db.with([&](db::Connection& c) {
    // The numbered parameters bind path as ?1 and at as ?2, whatever their order in the SQL text.
    return c.execute(
        force ? "UPDATE memory_chunks SET valid_at = ?2 WHERE path = ?1"
              : "UPDATE memory_chunks SET valid_at = ?2 WHERE path = ?1 AND valid_at IS NULL",
        path, at);
  });
}

Result<std::vector<ChunkText>> all_chunk_texts(db::Database& db) {
  return db.with([](db::Connection& c) {
    return db::query_readable_rows(c, "SELECT id, text FROM memory_chunks ORDER BY id", read_chunk_text);
  });
}

// Replaces the whole table, so chunks must be the full list, as from all_chunk_texts: references
// of a chunk left out are deleted and not written again.
Status rebuild_refs(db::Database& db, const std::vector<ChunkText>& chunks, RefCounters& counters,
                    const std::filesystem::path& workspace) {
  // Found and looked up on disk first, so the write lock is held only for
  // the statements.
  std::vector<std::vector<sync::ChunkRef>> found;
  found.reserve(chunks.size());
  for (const ChunkText& chunk : chunks) {
    auto refs = sync::chunk_refs(chunk.text, workspace);
    ++counters.chunks;
    // The counters are added to, not reset, and they count what was found in the texts. They can
    // exceed the rows stored, since duplicates are ignored and vanished chunks skipped, and they
    // stay raised if the transaction fails.
    counters.extracted += refs.size();
    counters.resolved += static_cast<std::uint64_t>(std::count_if(
        refs.begin(), refs.end(), [](const sync::ChunkRef& r) { return r.target.has_value(); }));
    // Moved last, after the size and the targets have been counted. One entry is pushed per chunk,
    // even an empty one, because the write loop pairs found[i] with chunks[i].
    found.push_back(std::move(refs));
  }

  return db.with([&](db::Connection& c) -> Status {
    auto done = db::in_write_transaction<bool>(c, [&](db::Connection& tx) -> Result<bool> {
      // Deleting and inserting share one transaction, so a failure further down leaves the old
      // references in place.
      if (auto s = tx.execute_batch("DELETE FROM memory_refs"); !s) return fail(s.error());
      // Only for chunks still there: one deleted meanwhile would fail the
      // reference's foreign key and with it the whole rebuild.
      auto st = tx.prepare(
          "INSERT OR IGNORE INTO memory_refs (chunk_id, kind, raw, target, offset) "
          "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM memory_chunks WHERE id = ?1)");
      if (!st) return fail(st.error());
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (const sync::ChunkRef& ref : found[i]) {
          if (auto r = st->reset(); !r) return fail(r.error());
          // Five values serve six places in the statement: ?1 is both the stored chunk_id and the
          // id tested by EXISTS.
          if (auto b = st->bind_all(chunks[i].id, ref.kind, ref.raw, ref.target, ref.offset); !b)
            return fail(b.error());
          if (auto step = st->step(); !step) return fail(step.error());
        }
      }
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

}  // namespace orv::memory::backfills
