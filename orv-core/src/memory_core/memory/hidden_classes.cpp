// Hidden-fact classification and its undo; see hidden_classes.h.
#include "memory/hidden_classes.h"

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/fact_group_store.h"
#include "sqlite/sqlite.h"

namespace orv::memory::fact_groups {

namespace {

// The primary key on `id` allows one record per chunk, so the undo can compare a chunk against a
// single recorded class.
constexpr std::string_view kBackfillTable =
    "CREATE TABLE IF NOT EXISTS memory_class_backfill ("
    "id TEXT PRIMARY KEY, class TEXT NOT NULL, at TEXT NOT NULL DEFAULT (datetime('now')))";

// The `is_canonical = 0` test sits in the join, not in WHERE. A hidden chunk with only a canonical
// row, or no group row, still comes back, with a NULL reason; moved to WHERE, the test would drop
// it.
constexpr std::string_view kCandidatesSql =
    "SELECT mc.id, g.reason, g.superseded_by, mc.invalid_at\n"
    "                   FROM memory_chunks mc\n"
    "                   LEFT JOIN memory_fact_groups g ON g.chunk_id = mc.id AND g.is_canonical = 0\n"
    "                  WHERE mc.invalid_at IS NOT NULL AND mc.invalid_class IS NULL\n"
    "                  ORDER BY mc.id";

// The guard on invalid_class keeps a class another writer set after the
// candidates were read.
constexpr std::string_view kWriteClassSql =
    "UPDATE memory_chunks SET invalid_class = ?2, superseded_at = CASE WHEN ?2 = 'replaced' THEN "
    "COALESCE((SELECT valid_at FROM memory_chunks WHERE id = ?3), ?4) ELSE NULL END "
    "WHERE id = ?1 AND invalid_class IS NULL";

// REPLACE lets a chunk recorded by an earlier run be recorded again once its class has been
// cleared, where a plain INSERT would fail on the primary key.
constexpr std::string_view kRecordSql = "INSERT OR REPLACE INTO memory_class_backfill (id, class) VALUES (?1, ?2)";

// Only where the chunk still holds the class recorded for it: a class
// written since by another command is that command's to keep.
constexpr std::string_view kUndoSql =
    "UPDATE memory_chunks SET invalid_class = NULL, superseded_at = NULL WHERE EXISTS ("
    "SELECT 1 FROM memory_class_backfill b WHERE b.id = memory_chunks.id AND b.class = memory_chunks.invalid_class)";

// Tallies what the reasons imply, not what gets written: a fact counted here can still be passed
// over by the guarded update, so the tallies may exceed `written`.
void count(ClassBackfillReport& report, SupersessionClass cls) {
  switch (cls) {
    case SupersessionClass::Duplicate:
      ++report.duplicate;
      return;
    case SupersessionClass::Wrong:
      ++report.wrong;
      return;
    case SupersessionClass::Replaced:
      ++report.replaced;
      return;
  }
}

// Writes the classes of one run; the caller owns the transaction.
Status write_classes(db::Connection& c, const std::vector<HiddenFactRow>& candidates, ClassBackfillReport& report) {
  for (const HiddenFactRow& fact : candidates) {
    // Without a reason there is no class to derive. The chunk keeps its NULL class and is a
    // candidate again on the next run.
    if (!fact.reason) continue;
    const std::string_view cls = class_text(supersession_class(*fact.reason));
    auto changed = c.execute_cached(kWriteClassSql, fact.id, cls, fact.superseded_by, fact.invalid_at);
    if (!changed) return fail(changed.error());
    // Nothing may be recorded for an update that changed no row. If another writer had set the
    // same class, a record here would let the undo clear that writer's class.
    if (*changed == 0) continue;
    if (auto recorded = c.execute_cached(kRecordSql, fact.id, cls); !recorded) return fail(recorded.error());
    report.written += static_cast<std::uint64_t>(*changed);
  }
  return {};
}

}  // namespace

Result<std::vector<HiddenFactRow>> hidden_candidates(db::Connection& c) {
  auto st = c.prepare(kCandidatesSql);
  if (!st) return fail(st.error());
  return read_hidden_facts(*st);
}

Result<ClassBackfillReport> apply_hidden_classes(db::Connection& c, const std::vector<HiddenFactRow>& candidates,
                                            bool dry_run) {
  ClassBackfillReport report;
  report.dry_run = dry_run;
  // Counted ahead of the dry-run exit, so a dry run and a real run over the same candidates give
  // the same tallies.
  for (const HiddenFactRow& fact : candidates) {
    if (fact.reason)
      count(report, supersession_class(*fact.reason));
    else
      ++report.no_group_row;
  }
  if (dry_run) return report;
  return db::in_write_transaction<ClassBackfillReport>(c, [&](db::Connection& tx) -> Result<ClassBackfillReport> {
    if (auto s = write_classes(tx, candidates, report); !s) return fail(s.error());
    return report;
  });
}

Result<ClassBackfillReport> classify_hidden(db::Database& memory_db, bool dry_run) {
  return memory_db.with([&](db::Connection& c) -> Result<ClassBackfillReport> {
    // The tables and columns must exist before the candidates are read, because that query names
    // them. A dry run makes them too.
    if (auto s = ensure_group_table(c); !s) return fail(s.error());
    ensure_supersession_columns(c);
    if (auto s = c.execute_batch(kBackfillTable); !s) return fail(s.error());
    auto candidates = hidden_candidates(c);
    if (!candidates) return fail(candidates.error());
    auto report = apply_hidden_classes(c, *candidates, dry_run);
    if (report && !dry_run && report->written > 0) clear_prompt_cache(c);
    return report;
  });
}

Result<std::uint64_t> classify_hidden_undo(db::Database& memory_db) {
  return memory_db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    // The undo's SQL names this table and would fail without it, so its absence is answered here,
    // before the prompt cache is touched.
    auto made = c.query_exists("SELECT 1 FROM sqlite_master WHERE type='table' AND name='memory_class_backfill'");
    if (!made) return fail(made.error());
    if (!*made) return std::uint64_t{0};
    auto cleared = db::in_write_transaction<std::uint64_t>(c, [](db::Connection& tx) -> Result<std::uint64_t> {
      // The update reads the records, so it must run before they are deleted.
      auto n = tx.execute(kUndoSql);
      if (!n) return fail(n.error());
      if (auto s = tx.execute_batch("DELETE FROM memory_class_backfill"); !s) return fail(s.error());
      return static_cast<std::uint64_t>(*n);
    });
    // Runs after every successful undo, even one that cleared no chunk.
    if (cleared) clear_prompt_cache(c);
    return cleared;
  });
}

}  // namespace orv::memory::fact_groups
