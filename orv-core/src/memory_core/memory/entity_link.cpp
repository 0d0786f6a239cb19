// Incremental mention linking of new chunks.
#include "memory/entity_link.h"

#include <utility>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/entity_tables.h"

namespace orv::memory::entities {
namespace {

// An empty table gives 0, so a positive watermark then counts as too high and is reset.
constexpr std::string_view kMaxRowidSql = "SELECT COALESCE(MAX(rowid), 0) FROM memory_chunks";
// The filter, order and limit must stay the same as in kWindowSql, or the count and the last row
// id would describe other rows than those read.
constexpr std::string_view kBatchSql =
    "SELECT rowid, id, text, archived FROM memory_chunks WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
// The batch's window of row ids, counted and closed from the table itself, so
// that rows the reader must skip still move the watermark past them.
constexpr std::string_view kWindowSql =
    "SELECT COUNT(*), COALESCE(MAX(rowid), ?1) FROM "
    "(SELECT rowid FROM memory_chunks WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)";
// The filter leaves out derived aliases, so a chunk is linked only through an alias that was seen.
constexpr std::string_view kAliasSql =
    "SELECT entity_id FROM memory_entity_aliases WHERE alias_key = ?1 AND derived = 0";
// OR IGNORE turns an existing pair into a statement that changes nothing, which add_mention
// reports as 0.
constexpr std::string_view kMentionSql =
    "INSERT OR IGNORE INTO memory_entity_mentions (chunk_id, entity_id) VALUES (?1, ?2)";

Result<std::vector<NewChunkRow>> read_batch(db::Connection& c, std::int64_t start,
                                            std::int64_t limit) {
  auto st = c.cached(kBatchSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(start, limit); !b) return fail(b.error());
  return read_new_chunks(*st);
}

// The entities whose seen alias has exactly `key`.
Result<std::vector<std::int64_t>> entities_named(db::Connection& c, const std::string& key) {
  // One key may belong to several entities, and all of them are returned; an unknown key gives an
  // empty list, not an error.
  auto st = c.cached(kAliasSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, key); !b) return fail(b.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return ids;
    auto id = st->read_int(0);
    if (!id) return fail(id.error());
    ids.push_back(*id);
  }
}

// 1 when the mention row was new, 0 when it existed.
Result<std::int64_t> add_mention(db::Connection& c, const std::string& chunk_id,
                                 std::int64_t entity_id) {
  auto st = c.cached(kMentionSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(chunk_id, entity_id); !b) return fail(b.error());
  // The insert runs as it is stepped, and it has to finish before changes() is read, as that count
  // is of the last completed write on the connection.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  return c.changes();
}

// How many rows the batch covers and the row id it ends on, whether or not each row can be read.
struct Window {
  std::int64_t rows = 0;
  std::int64_t last_rowid = 0;
};

Result<Window> batch_window(db::Connection& c, std::int64_t start, std::int64_t limit) {
  auto st = c.cached(kWindowSql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(start, limit); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // An aggregate query gives one row even for an empty window, with a count of 0 and `start` from
  // the COALESCE; this branch returns the same values.
  if (!*row) return Window{0, start};
  return Window{st->column_int(0), st->column_int(1)};
}

Result<LinkBatch> link_rows(db::Connection& c, const std::vector<NewChunkRow>& rows, const Window& window) {
  // The count and the last row id come from the window, not from `rows`. With row ids 11, 12 and
  // 14 after watermark 10 and row 12 unreadable, `rows` has two entries but the result says 3
  // chunks and last_rowid 14, so row 12 does not hold up later batches.
  LinkBatch out{static_cast<std::uint64_t>(window.rows), 0, window.last_rowid};
  for (const auto& row : rows) {
    if (row.archived) continue;
    for (const auto& candidate : extract_candidates(row.text)) {
      auto ids = entities_named(c, alias_key(candidate.display));
      if (!ids) return fail(ids.error());
      for (auto id : *ids) {
        // Two candidates in one chunk may lead to the same entity; the second insert is ignored
        // and adds 0 to the total.
        auto added = add_mention(c, row.id, id);
        if (!added) return fail(added.error());
        out.mentions += static_cast<std::uint64_t>(*added);
      }
    }
  }
  return out;
}

}  // namespace

Result<std::vector<NewChunkRow>> read_new_chunks(db::Statement& st) {
  std::vector<NewChunkRow> out;
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto rowid = st.read_int(0);
    auto id = st.read_text(1);
    auto text = st.read_text(2);
    auto archived = st.read_int(3);
    // Conversion is checked after all four columns are read, and a failure in one of them drops
    // the row. A failing step() above ends the whole read instead.
    if (!rowid || !id || !text || !archived) continue;
    out.push_back({*rowid, std::move(*id), std::move(*text), *archived != 0});
  }
}

Result<LinkBatch> link_new_chunks(db::Database& memory, std::int64_t watermark,
                                  std::int64_t batch_limit) {
  return memory.with([&](db::Connection& c) -> Result<LinkBatch> {
    // Run first because the alias lookup and the mention insert need the entity tables, which may
    // not exist yet.
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    auto highest = c.query_int(kMaxRowidSql);
    if (!highest) return fail(highest.error());
    // With a highest row id of 120, a watermark of 500 restarts at 0, while one of exactly 120
    // stays and finds an empty window.
    const std::int64_t start = watermark > *highest ? 0 : watermark;
    auto window = batch_window(c, start, batch_limit);
    if (!window) return fail(window.error());
    // Returns `start`, not `watermark`, so that a reset reaches the caller. No write transaction
    // is opened for an empty batch.
    if (window->rows == 0) return LinkBatch{0, 0, start};
    auto rows = read_batch(c, start, batch_limit);
    if (!rows) return fail(rows.error());
    // The chunks are read before the write transaction begins, which keeps it short. On failure
    // the caller gets an error and no new last_rowid, so it can repeat the batch from its old
    // watermark.
    return db::in_write_transaction<LinkBatch>(
        c, [&](db::Connection& tx) { return link_rows(tx, *rows, *window); });
  });
}

}  // namespace orv::memory::entities
