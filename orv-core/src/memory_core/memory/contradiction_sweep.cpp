// The sweep of the open contradiction queue.
#include "memory/contradiction_sweep.h"

#include <vector>

#include "db/database.h"
#include "memory/contradiction_queue.h"
#include "memory/contradiction_resolve.h"
#include "memory/dedup_noise.h"

namespace orv::memory::contradictions {
namespace {

constexpr std::string_view kOpenEntriesSql =
    "SELECT id, import_chunk_id, import_text, native_chunk_id, native_text\n"
    "                     FROM memory_contradictions WHERE status = 'open'";

// Closes the entries that are no longer on offer: those missing either of
// their chunks (the list offers only entries with both).
constexpr std::string_view kCloseGoneSql =
    "UPDATE memory_contradictions\n"
    "                        SET status = 'no_conflict', resolved_at = datetime('now')\n"
    "                      WHERE status = 'open' AND NOT ("
    "EXISTS(SELECT 1 FROM memory_chunks m WHERE m.id = import_chunk_id)\n"
    "     AND EXISTS(SELECT 1 FROM memory_chunks m WHERE m.id = native_chunk_id))";

// The status test matters because the entries are read before kCloseGoneSql runs: one that
// statement has already closed matches no row here, so it adds 0 to the count and keeps its
// resolved_at.
constexpr std::string_view kCloseOneSql =
    "UPDATE memory_contradictions\n"
    "                        SET status = 'no_conflict', resolved_at = datetime('now')\n"
    "                      WHERE id = ?1 AND status = 'open'";

// One noisy side is enough. The text tests come first, so the lookups that need the connection run
// only for entries whose two texts both pass as ordinary.
bool is_noise(db::Connection& c, const OpenContradictionTexts& entry) {
  return fact_groups::is_run_log(entry.import_text) || fact_groups::is_run_log(entry.native_text) ||
         fact_groups::is_test_marker(entry.import_text) || fact_groups::is_test_marker(entry.native_text) ||
         fact_groups::is_scan_chunk(c, entry.import_chunk_id) || fact_groups::is_scan_chunk(c, entry.native_chunk_id);
}

}  // namespace

Result<std::int64_t> contradictions_sweep_open(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    // Has to come first: without the table, preparing the select would fail, whereas a new, empty
    // queue gives a count of 0.
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto st = c.cached(kOpenEntriesSql);
    if (!st) return fail(st.error());
    // The whole list is copied out before the first update, so the loop never walks a select over
    // rows it is changing.
    const std::vector<OpenContradictionTexts> entries = read_contradiction_texts(*st);
    auto closed = c.execute_cached(kCloseGoneSql);
    if (!closed) return fail(closed.error());
    std::int64_t count = *closed;
    for (const OpenContradictionTexts& entry : entries) {
      if (!is_noise(c, entry)) continue;
      auto one = c.execute_cached(kCloseOneSql, entry.id);
      if (!one) return fail(one.error());
      // Adds the rows changed, not 1 per noise entry: an entry with a missing chunk and a "[RUN]"
      // text was counted in *closed and adds 0 here.
      count += *one;
    }
    return count;
  });
}

}  // namespace orv::memory::contradictions
