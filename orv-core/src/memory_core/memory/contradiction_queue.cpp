// The contradiction queue's tables, the reset of unjudged auto rows, and the
// single-statement reads and writes the scan makes.
#include "memory/contradiction_queue.h"

#include <string>

#include "db/database.h"
#include "memory/stderr_line.h"
#include "util/text.h"

namespace orv::memory::contradictions {

namespace {

// `UNIQUE` covers the pair in its stored order, so (a, n) and (n, a) are two rows, and it is the
// conflict target that `kInsertSql` names. The status index serves the reads that filter by
// status, such as `count_queued` and the reset. `IF NOT EXISTS` lets the batch run again on a
// filled database, but it also means that a column added here does not reach a table that already
// exists.
constexpr std::string_view kCreateSql =
    "CREATE TABLE IF NOT EXISTS memory_contradictions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " import_chunk_id TEXT NOT NULL,"
    " native_chunk_id TEXT NOT NULL,"
    " slot TEXT,"
    " import_value TEXT,"
    " native_value TEXT,"
    " import_text TEXT NOT NULL,"
    " native_text TEXT NOT NULL,"
    " import_scope TEXT,"
    " native_scope TEXT,"
    " cosine REAL,"
    " status TEXT NOT NULL DEFAULT 'open',"
    " created_at TEXT DEFAULT (datetime('now')),"
    " resolved_at TEXT,"
    " UNIQUE(import_chunk_id, native_chunk_id));"
    "CREATE INDEX IF NOT EXISTS idx_memory_contradictions_status ON memory_contradictions(status);"
    "CREATE TABLE IF NOT EXISTS memory_scan_watermarks ("
    " lane TEXT PRIMARY KEY,"
    " scanned_through TEXT NOT NULL,"
    " updated_at TEXT NOT NULL);";

// The comparison is exact in case and spaces: "Value mismatch (auto)" or a leading space leaves
// the row open. Changed rows no longer match, so a repeated run finds nothing to do.
constexpr std::string_view kResetSql =
    "UPDATE memory_contradictions SET status = 'candidate' WHERE status = 'open' AND slot = ?1";

// The parameter numbers are the positions bound in `insert_pair`, so both must change together.
// `DO NOTHING` applies to a repeated pair only and leaves the stored texts and status as they
// were.
constexpr std::string_view kInsertSql =
    "INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, slot, import_value, native_value,"
    " import_text, native_text, import_scope, native_scope, cosine, status)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT(import_chunk_id, native_chunk_id) DO NOTHING";

// A second write for a lane replaces its mark without comparing the two, so an earlier
// `scanned_through` would move the lane back.
constexpr std::string_view kWriteWatermarkSql =
    "INSERT INTO memory_scan_watermarks (lane, scanned_through, updated_at) VALUES (?1, ?2, datetime('now'))"
    " ON CONFLICT(lane) DO UPDATE SET scanned_through = excluded.scanned_through,"
    " updated_at = excluded.updated_at";

}  // namespace

// The tables must exist before the reset can run, hence the order. `list_rows` and `resolve` call
// this first, so both see auto-slot rows as candidates and not as open conflicts.
Status ensure_tables(db::Connection& c) {
  if (auto s = c.execute_batch(kCreateSql); !s) return fail(s.error());
  auto reset = c.execute(kResetSql, kAutoSlot);
  if (!reset) return fail(reset.error());
  if (*reset > 0) {
    write_stderr_line("[contradictions] " + std::to_string(*reset) +
                      " unjudged conflict(s) reset to 'candidate' \u2014              run `orv-core mem "
                      "contradictions judge` to have them decided              "
                      "(PLAN-CONFLICTS-SIGNAL-NOT-NUMBERS \u00a75)");
  }
  return {};
}

// These names become parts of `lane_label`, which identifies a stored watermark; after a rename
// the new label no longer finds the old row. The return after the switch covers a value outside
// the enum and falls back to native, as `class_condition` does.
std::string_view class_name(ChunkClass cls) {
  switch (cls) {
    case ChunkClass::Import: return "import";
    case ChunkClass::Native: return "native";
    case ChunkClass::Document: return "document";
    case ChunkClass::FirstParty: return "first_party";
  }
  return "native";
}

// The classes overlap: 'doc:body' satisfies both Native and Document, and only FirstParty leaves
// 'doc:' scopes out. A NULL scope satisfies none of them, since both LIKE and NOT LIKE give NULL.
// The query that uses the text must give its chunk table the alias `mc`.
std::string_view class_condition(ChunkClass cls) {
  switch (cls) {
    case ChunkClass::Import: return "mc.scope LIKE 'import:%'";
    case ChunkClass::Native: return "mc.scope NOT LIKE 'import:%'";
    case ChunkClass::Document: return "mc.scope = 'doc:body'";
    case ChunkClass::FirstParty: return "mc.scope NOT LIKE 'import:%' AND mc.scope NOT LIKE 'doc:%'";
  }
  return "mc.scope NOT LIKE 'import:%'";
}

std::string lane_label(ChunkClass import_side, ChunkClass native_side) {
  std::string out(class_name(import_side));
  out += '|';
  out += class_name(native_side);
  return out;
}

Result<std::int64_t> count_queued(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::int64_t> {
    return c.query_int("SELECT COUNT(*) FROM memory_contradictions WHERE status = 'candidate'");
  });
}

std::optional<std::string> read_watermark(db::Database& db, std::string_view lane) {
  return db.with([&](db::Connection& c) -> std::optional<std::string> {
    auto value = c.query_optional_text("SELECT scanned_through FROM memory_scan_watermarks WHERE lane = ?1", lane);
    // The first test catches a failed read, the second an absent value. The caller gets the same
    // empty answer for both, so it can't tell an error from a lane with no mark.
    if (!value || !*value) return std::nullopt;
    if (util::trim(**value).empty()) return std::nullopt;
    return std::move(**value);
  });
}

Status write_watermark(db::Database& db, std::string_view lane, std::string_view scanned_through) {
  return db.with([&](db::Connection& c) -> Status {
    auto done = c.execute(kWriteWatermarkSql, lane, scanned_through);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::int64_t> insert_pair(db::Connection& c, const QueuedPair& row) {
  auto st = c.cached(kInsertSql);
  if (!st) return fail(st.error());
  // The first failed bind skips the later ones and keeps its error, which is checked once below,
  // before the step.
  Status bound = st->bind(1, row.import_chunk_id);
  if (bound) bound = st->bind(2, row.native_chunk_id);
  if (bound) bound = st->bind(3, row.slot);
  if (bound) bound = st->bind(4, row.import_value);
  if (bound) bound = st->bind(5, row.native_value);
  if (bound) bound = st->bind(6, row.import_text);
  if (bound) bound = st->bind(7, row.native_text);
  if (bound) bound = st->bind(8, row.import_scope);
  if (bound) bound = st->bind(9, row.native_scope);
  if (bound) bound = st->bind(10, row.cosine);
  if (bound) bound = st->bind(11, row.status);
  if (!bound) return fail(bound.error());
  auto stepped = st->step();
  if (!stepped) return fail(stepped.error());
  // The count belongs to the latest write on this connection, so it has to be read before another
  // one runs; the caller's lock keeps other users of the database out in between.
  return c.changes();
}

// The inserted count is dropped: a pair already queued keeps its earlier status, and the call
// still succeeds.
Status record_judged_pair(db::Database& db, const QueuedPair& row) {
  return db.with([&](db::Connection& c) -> Status {
    auto n = insert_pair(c, row);
    if (!n) return fail(n.error());
    return {};
  });
}

// The row is taken by value, so clearing the verdict fields leaves the caller's copy intact. A row
// passed in with slot "pricing" and status "open" is stored with a NULL slot and as "candidate".
Result<std::int64_t> queue_candidate(db::Database& db, QueuedPair row) {
  row.slot.reset();
  row.import_value.reset();
  row.native_value.reset();
  row.status = "candidate";
  return db.with([&](db::Connection& c) { return insert_pair(c, row); });
}

}  // namespace orv::memory::contradictions
