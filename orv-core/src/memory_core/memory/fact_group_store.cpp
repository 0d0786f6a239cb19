// The supersession store.
#include "memory/fact_group_store.h"

#include <algorithm>
#include <string>
#include <vector>

#include "memory/fact_group_readers.h"

namespace orv::memory::fact_groups {

namespace {

// With `chunk_id` as the primary key a chunk has at most one row, so it belongs to one group at a
// time and INSERT OR REPLACE moves it. The index covers member rows only, the ones a listing
// selects.
constexpr std::string_view kGroupTable = R"sql(
CREATE TABLE IF NOT EXISTS memory_fact_groups (
  chunk_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  is_canonical INTEGER NOT NULL DEFAULT 0,
  superseded_by TEXT,
  reason TEXT NOT NULL DEFAULT 'near_dup',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_memory_fact_groups_noncanon ON memory_fact_groups(is_canonical)
  WHERE is_canonical = 0;
)sql";

// A savepoint opens a transaction when none is active and nests when one is. A plain BEGIN would
// fail inside a caller's transaction.
constexpr std::string_view kSavepoint = "SAVEPOINT record_supersession";
constexpr std::string_view kRelease = "RELEASE record_supersession";
// ROLLBACK TO undoes the writes but leaves the savepoint open. The RELEASE after it closes it, and
// without that an outermost savepoint would leave the connection in a transaction.
constexpr std::string_view kRollback = "ROLLBACK TO record_supersession; RELEASE record_supersession";

// Runs one cached statement with `args` bound, to the end.
template <class... Args>
Status run(db::Connection& c, std::string_view sql, const Args&... args) {
  // The row count is dropped, so an UPDATE that matches no chunk counts as success. This is why
  // unknown ids pass through a recording.
  if (auto n = c.execute_cached(sql, args...); !n) return fail(n.error());
  return {};
}

// The writes of one recording, in order; the first failure ends them.
Status write_supersession(db::Connection& c, std::string_view canonical, std::string_view member,
                          std::string_view reason) {
  // ?1 is both the chunk and the group id, which makes the canonical the head of its own group.
  // Replacing the row also clears a `superseded_by` left from when it was a member itself.
  if (auto s = run(c,
                   "INSERT OR REPLACE INTO memory_fact_groups "
                   "(chunk_id, group_id, is_canonical, superseded_by, reason) VALUES (?1, ?1, 1, NULL, ?2)",
                   canonical, reason);
      !s)
    return s;
  if (auto s = run(c,
                   "INSERT OR REPLACE INTO memory_fact_groups "
                   "(chunk_id, group_id, is_canonical, superseded_by, reason) VALUES (?1, ?2, 0, ?2, ?3)",
                   member, canonical, reason);
      !s)
    return s;
  if (auto s = run(c, "UPDATE memory_chunks SET invalid_at = datetime('now') WHERE id = ?1", member); !s) return s;
  const SupersessionClass cls = supersession_class(reason);
  const std::int64_t replaced = cls == SupersessionClass::Replaced ? 1 : 0;
  // The ELSE branch clears a `superseded_at` left by an earlier recording. For a replaced value, a
  // canonical with `valid_at` 2024-03-01 09:00:00 passes that time on. A canonical that is missing
  // or has no `valid_at` gives the current time.
  if (auto s = run(c,
                   "UPDATE memory_chunks SET invalid_class = ?2, superseded_at = CASE WHEN ?3 THEN "
                   "COALESCE((SELECT valid_at FROM memory_chunks WHERE id = ?4), datetime('now')) "
                   "ELSE NULL END WHERE id = ?1",
                   member, class_text(cls), replaced, canonical);
      !s)
    return s;
  // The canonical may have been hidden by an earlier recording. After B superseded A, recording A
  // over B has to clear A's marks, or both chunks would end up hidden.
  return run(c,
             "UPDATE memory_chunks SET invalid_at = NULL, invalid_class = NULL, superseded_at = NULL "
             "WHERE id = ?1",
             canonical);
}

}  // namespace

std::string_view class_text(SupersessionClass cls) {
  switch (cls) {
    case SupersessionClass::Duplicate:
      return "duplicate";
    case SupersessionClass::Wrong:
      return "wrong";
    case SupersessionClass::Replaced:
      break;
  }
  // Replaced leaves the switch and lands here, so the function returns a text on every path.
  return "replaced";
}

SupersessionClass supersession_class(std::string_view reason) {
  // The comparison is exact: "Near_dup" or "exact duplicate " with a trailing space matches
  // nothing here and falls through to Replaced.
  if (reason == "near_dup" || reason == "exact duplicate" || reason == "reconcile: duplicate")
    return SupersessionClass::Duplicate;
  if (reason == "correction" || reason == "reconcile: retracted") return SupersessionClass::Wrong;
  if (reason == "reconcile: value update" || reason == "conflict judge: superseded by newer")
    return SupersessionClass::Replaced;
  // The bare prefix "resolution:" has 11 bytes and counts as wrong. "resolution" without the colon
  // has 10 and ends as replaced.
  if (reason.size() >= 11 && reason.starts_with("resolution:")) return SupersessionClass::Wrong;
  return SupersessionClass::Replaced;
}

Status ensure_group_table(db::Connection& c) { return c.execute_batch(kGroupTable); }

void ensure_supersession_columns(db::Connection& c) {
  std::vector<std::string> names;
  {
    // The inner block ends the statement's life before the table is altered below. The column
    // names are read first because SQLite's ADD COLUMN has no IF NOT EXISTS form and fails on a
    // column that is already there.
    auto st = c.prepare("PRAGMA table_info(memory_chunks)");
    if (!st) return;
    auto read = read_text_column(*st, 1);
    if (!read) return;
    names = std::move(*read);
  }
  auto has = [&](std::string_view name) { return std::ranges::find(names, name) != names.end(); };
  if (!has("invalid_class")) (void)c.execute_batch("ALTER TABLE memory_chunks ADD COLUMN invalid_class TEXT");
  if (!has("superseded_at")) (void)c.execute_batch("ALTER TABLE memory_chunks ADD COLUMN superseded_at TEXT");
}

Status record_supersession(db::Connection& c, std::string_view canonical, std::string_view member,
                           std::string_view reason) {
  // A chunk cannot stand behind itself: that would leave it a member of
  // its own group.
  if (canonical == member) return {};
  // The schema steps run before the savepoint, so undoing a failed recording does not take back
  // the table or the columns.
  if (auto s = ensure_group_table(c); !s) return s;
  ensure_supersession_columns(c);
  if (auto s = c.execute_batch(kSavepoint); !s) return s;
  auto written = write_supersession(c, canonical, member, reason);
  if (!written) {
    (void)c.execute_batch(kRollback);
    return written;
  }
  // Releasing an outermost savepoint commits, so it can fail even though each write went through.
  // The writes are then rolled back as after a failed write.
  if (auto s = c.execute_batch(kRelease); !s) {
    (void)c.execute_batch(kRollback);
    return s;
  }
  return {};
}

// Both conditions sit in the WHERE clause, so one statement tests and writes. COALESCE makes a
// missing member or a NULL tag count as empty, and then no row is updated.
void inherit_tag(db::Connection& c, std::string_view canonical, std::string_view member) {
  (void)run(c,
            "UPDATE memory_chunks SET chunk_tag = (SELECT chunk_tag FROM memory_chunks WHERE id = ?2) "
            "WHERE id = ?1 AND (chunk_tag IS NULL OR chunk_tag = '') "
            "AND COALESCE((SELECT chunk_tag FROM memory_chunks WHERE id = ?2), '') != ''",
            canonical, member);
}

void clear_prompt_cache(db::Connection& c) { (void)c.execute_batch("DELETE FROM memory_cache"); }

}  // namespace orv::memory::fact_groups
