// The janitor's queries: orient, the notes to date, the ceiling's choice,
// archiving, signal_log retention and the night counts.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_janitor/run.h"
#include "sqlite/sqlite.h"
#include "time_util/time_util.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_janitor {
namespace {

// A failed query also gives 0, so callers cannot tell an error from an empty table.
std::int64_t count_or_zero(db::Database& memory, std::string_view sql) {
  auto n = memory.with([&](db::Connection& c) { return c.query_int(sql); });
  return n ? *n : 0;
}

// Texts that may hold a phrase: SQLite's LIKE ignores ASCII case, so this
// passes every note the whole-word test could keep and no others load.
constexpr const char* kMayHoldPhrase =
    "(text LIKE '%last week%' OR text LIKE '%this week%' OR text LIKE '%yesterday%' OR "
    "text LIKE '%today%' OR text LIKE '%tomorrow%' OR text LIKE '%just now%' OR text LIKE '%recently%' OR "
    "text LIKE '%this morning%' OR text LIKE '%this afternoon%' OR text LIKE '%last night%' OR "
    "text LIKE '%the other day%')";

}  // namespace

// Unset, malformed or overflowing values give the default, but zero and negative numbers pass
// through as they are.
std::int64_t chunk_cap() {
  const auto value = util::parse_i64(env::get("ORV_MEMORY_CHUNK_CAP"));
  return value ? *value : 500000;
}

// The figures come from separate queries, so a write between two of them can make them disagree
// slightly.
Orientation phase_orient(db::Database& memory) {
  Orientation o;
  o.chunks = count_or_zero(memory, "SELECT COUNT(*) FROM memory_chunks WHERE archived = 0");
  o.embeddings = count_or_zero(memory, "SELECT COUNT(*) FROM memory_embeddings");
  memory.with([&](db::Connection& c) {
    auto st = c.prepare("SELECT MIN(created_at), MAX(created_at) FROM memory_chunks WHERE archived = 0");
    if (!st) return;
    auto row = st->step();
    if (!row || !*row) return;
    // With no live rows MIN and MAX still return one row, holding NULLs, which become empty
    // strings here.
    o.oldest = st->column_optional_text(0).value_or("");
    o.newest = st->column_optional_text(1).value_or("");
  });
  o.superseded = count_or_zero(
      memory, "SELECT COUNT(*) FROM memory_chunks WHERE text LIKE '%[SUPERSEDED%' AND archived = 0");
  o.archived = count_or_zero(memory, "SELECT COUNT(*) FROM memory_chunks WHERE archived = 1");
  return o;
}

std::vector<DateCandidate> phase_gather_signal(db::Database& memory, Instant now) {
  const std::string at = time_util::utc_string(now);
  std::vector<DateCandidate> out;
  memory.with([&](db::Connection& c) {
    // Times compare as text. With now at 2026-02-11 10:00:00 the cutoff is 2026-02-04 10:00:00,
    // and a note from exactly then is left out. A "T" sorts after a space, so 2026-02-04T08:00:00
    // also stays out until the cutoff reaches the next day.
    auto st = c.prepare(fmt::format(
        "SELECT id, text, created_at FROM memory_chunks WHERE archived = 0 AND "
        "created_at < datetime(?1, '-7 days') AND {} ORDER BY rowid",
        kMayHoldPhrase));
    if (!st || !st->bind(1, at)) return;
    for (;;) {
      auto row = st->step();
      // A failed step ends the loop just as the last row does, so the notes gathered so far are
      // still returned.
      if (!row || !*row) return;
      auto id = st->read_text(0);
      auto text = st->read_text(1);
      auto created = st->read_text(2);
      if (!id || !text || !created) continue;
      // LIKE also matches inside longer words: "this weekend" passes the query for "this week" and
      // is dropped here.
      if (has_relative_date(*text)) out.push_back({std::move(*id), std::move(*text), std::move(*created)});
    }
  });
  return out;
}

std::vector<std::string> cap_candidates(db::Database& memory, std::int64_t wanted, Instant now) {
  std::vector<std::string> out;
  // SQLite reads a negative LIMIT as no limit, so without this return a negative count would
  // select every eligible note.
  if (wanted <= 0) return out;
  const std::string at = time_util::utc_string(now);
  memory.with([&](db::Connection& c) {
    auto ledger = c.query_exists(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'memory_chunk_use'");
    // A failed lookup counts as a missing table. Naming an absent table would make the prepare
    // fail and leave no candidates at all.
    const bool use_ledger = ledger && *ledger;
    // LIKE yields 1 or 0, so descending order puts import scopes first, then capture scopes, then
    // the rest, oldest first within each group. The COALESCE on chunk_tag matters because NULL NOT
    // IN (...) is NULL and would silently exclude untagged notes. With the ledger, a note used in
    // the last 90 days is spared.
    const std::string sql = fmt::format(
        "SELECT id FROM memory_chunks WHERE archived = 0 AND COALESCE(pinned, 0) = 0 AND "
        "COALESCE(chunk_tag, '') NOT IN ('IDENTITY', 'PREF'){} "
        "ORDER BY (scope LIKE 'import:%') DESC, (scope LIKE 'capture:%') DESC, created_at ASC LIMIT ?1",
        use_ledger ? " AND NOT EXISTS (SELECT 1 FROM memory_chunk_use u WHERE u.chunk_id = memory_chunks.id "
                     "AND u.at >= datetime(?2, '-90 days'))"
                   : "");
    auto st = c.prepare(sql);
    if (!st || !st->bind(1, wanted)) return;
    // The second parameter exists only in the ledger form of the query; binding it otherwise would
    // be an error.
    if (use_ledger && !st->bind(2, at)) return;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) return;
      if (auto id = st->read_text(0)) out.push_back(std::move(*id));
    }
  });
  return out;
}

std::int64_t archive_ids(db::Database& memory, std::span<const std::string> ids) {
  return memory.with([&](db::Connection& c) {
    std::int64_t changed = 0;
    for (const auto& id : ids) {
      // The archived = 0 test keeps the count honest: an id listed twice, or already archived,
      // adds nothing the second time.
      auto n = c.execute_cached("UPDATE memory_chunks SET archived = 1 WHERE id = ?1 AND archived = 0", id);
      // A failed update is skipped and the remaining ids are still tried, so the result can be
      // lower than the number of ids.
      if (n) changed += *n;
    }
    return changed;
  });
}

Status update_chunk_text(db::Database& memory, std::string_view text, std::string_view id) {
  auto n = memory.with(
      [&](db::Connection& c) { return c.execute("UPDATE memory_chunks SET text = ?1 WHERE id = ?2", text, id); });
  // Only a database error fails; an id that matches no row changes nothing and still counts as
  // success.
  if (!n) return fail(n.error());
  return {};
}

std::int64_t prune_signal_log(db::Database& core, Instant now) {
  const std::string at = time_util::utc_string(now);
  auto n = core.with([&](db::Connection& c) {
    // The comparison is strict, so an entry exactly 30 days old stays.
    return c.execute("DELETE FROM signal_log WHERE fired_at < datetime(?1, '-30 days')", at);
  });
  return n ? *n : 0;
}

Result<NightTotals> night_counts(db::Database& memory) {
  return memory.with([](db::Connection& c) -> Result<NightTotals> {
    // Each comparison adds 1 or 0, so a note that is both invalid and archived counts in both
    // sums. SUM over an empty table is NULL, hence the COALESCE to 0.
    auto st = c.prepare(
        "SELECT COUNT(*), COALESCE(SUM(invalid_at IS NOT NULL), 0), COALESCE(SUM(archived = 1), 0) "
        "FROM memory_chunks");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
    auto rows = st->read_int(0);
    auto hidden = st->read_int(1);
    auto archived = st->read_int(2);
    if (!rows) return fail(rows.error());
    if (!hidden) return fail(hidden.error());
    if (!archived) return fail(archived.error());
    return NightTotals{*rows, *hidden, *archived};
  });
}

// Unlike the counts in phase_orient, a failure here reaches the caller as an error instead of
// reading as 0.
Result<std::int64_t> count_hidden_unclassified(db::Database& memory) {
  return memory.with([](db::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE invalid_at IS NOT NULL AND invalid_class IS NULL");
  });
}

}  // namespace orv::memory_janitor
