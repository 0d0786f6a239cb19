// Fetches, batch writes and counts of the bulk vector passes.
#include "memory/reembed_rows.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/error_text.h"
#include "memory/keygen.h"

namespace orv::memory::reembed {
namespace {

// Selects, rewrites and counts the database rows that a bulk vector pass works through. A pass
// fetches the rows above a rowid, gets their vectors elsewhere, hands both to the matching write,
// and goes on from the batch's last_rowid. The fetches share one stepping loop, and the batch
// writes share one transaction wrapper, so the texts, shadows and vectors of a batch change
// together or not at all. No lock is held between a fetch and its write, and the write finds its
// rows again by id.
constexpr std::string_view kReplaceVector =
    "INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)";

Error sql(const Error& e) { return db::sql_err(e); }

// Runs `query` (rowid, id, text) with its binds and collects the batch,
// leaving out a row whose id or text is not valid text.
template <class... Args>
Result<Batch> fetch(db::Database& db, const std::string& query, const Args&... args) {
  // The lock covers the whole stepping loop, so the rows are copied into the batch before another
  // user of the handle can run.
  return db.with([&](db::Connection& c) -> Result<Batch> {
    auto st = c.prepare(query);
    if (!st) return fail(sql(st.error()));
    // Arguments bind by position: the first one is ?1 and the second ?2, whatever order the SQL
    // text mentions them in.
    if (auto b = st->bind_all(args...); !b) return fail(sql(b.error()));
    Batch batch;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(sql(more.error()));
      if (!*more) break;
      // Count and rowid are taken before the text is looked at. With 16 unreadable rows, rows is
      // empty but selected is 16, so the caller can tell this from the end of the pass and move
      // on.
      ++batch.selected;
      batch.last_rowid = st->column_int(0);
      auto id = st->read_text(1);
      auto text = st->read_text(2);
      if (!id || !text) continue;
      batch.rows.push_back({std::move(*id), std::move(*text)});
    }
    return batch;
  });
}

// BEGIN IMMEDIATE, `body`, COMMIT under one hold of the lock; any failure
// rolls the transaction back and is the answer.
template <class Body>
Status in_transaction(db::Database& db, Body&& body) {
  return db.with([&](db::Connection& c) -> Status {
    // IMMEDIATE takes SQLite's write lock at the start, so a competing writer shows up here and
    // not halfway through the body.
    if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return fail(sql(b.error()));
    Status done = body(c);
    // A COMMIT that fails joins the same path as a failing body. The body hands back raw errors,
    // and sql() is applied to them once, below.
    if (done) done = c.execute_batch("COMMIT");
    if (!done) {
      // SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would be
      // an error of its own. The result is dropped so that the first failure stays the answer.
      if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
      return fail(sql(done.error()));
    }
    return {};
  });
}

// Writes through REPLACE, which deletes a conflicting row and inserts a new one, so it serves for
// a first vector as well as a later one. It opens no transaction and leaves its errors unmapped,
// because both are the work of in_transaction.
Status replace_vector(db::Connection& c, std::string_view id, std::span<const float> vector,
                      std::string_view model) {
  auto st = c.prepare(kReplaceVector);
  if (!st) return fail(st.error());
  // Named so that the bytes outlive the bind and are still there when the statement steps.
  const std::string blob = keygen::vector_blob(vector);
  if (auto b = st->bind(1, id); !b) return b;
  if (auto b = st->bind(2, std::as_bytes(std::span(blob))); !b) return b;
  if (auto b = st->bind(3, model); !b) return b;
  if (auto r = st->step(); !r) return fail(r.error());
  return {};
}

// Runs before BEGIN, so a mismatch never touches the database. It also keeps vectors[i] in range
// in the loops: 2 rows with 1 vector gives "1 vectors for 2 rows".
Status same_length(std::size_t rows, std::size_t vectors) {
  if (rows == vectors) return {};
  return fail(fmt::format("{} vectors for {} rows", vectors, rows));
}

// Appends to the end of the query, so the query must stop at its ORDER BY.
std::string limited(std::string_view query, std::size_t limit) {
  return fmt::format("{} LIMIT {}", query, limit);
}

}  // namespace

Result<Batch> fetch_legacy_batch(db::Database& db, std::int64_t after, std::size_t limit) {
  return fetch(
      db,
      limited(
          fmt::format(
              "SELECT rowid, id, text FROM memory_chunks WHERE rowid > ?1 AND {} ORDER BY rowid",
              kLegacyFilter),
          limit),
      after);
}

Result<Batch> fetch_swap_chunk_batch(db::Database& db, std::string_view model, std::int64_t after,
                                     std::size_t limit) {
  // The model is ?1 and the rowid ?2, matching the argument order below. In SQL a NULL model is
  // not unequal to anything, so such a row is not selected.
  return fetch(db,
               limited("SELECT c.rowid, c.id, c.text FROM memory_chunks c JOIN memory_embeddings e "
                       "ON e.chunk_id = "
                       "c.id WHERE c.rowid > ?2 AND e.model != ?1 ORDER BY c.rowid",
                       limit),
               model, after);
}

Result<Batch> fetch_swap_key_batch(db::Database& db, std::string_view model, std::int64_t after,
                                   std::size_t limit) {
  return fetch(db,
               limited("SELECT rowid, id, text FROM memory_chunk_keys WHERE rowid > ?2 AND model "
                       "!= ?1 ORDER BY rowid",
                       limit),
               model, after);
}

Result<Batch> fetch_revert_batch(db::Database& db, std::int64_t after, std::size_t limit) {
  // The shadow is read in the text column, so TextRow::text holds the text to restore. Rows whose
  // shadow equals their text are left to clear_legacy_shadows.
  return fetch(db,
               limited("SELECT rowid, id, legacy_text FROM memory_chunks WHERE rowid > ?1 AND "
                       "legacy_text IS NOT NULL "
                       "AND legacy_text != text ORDER BY rowid",
                       limit),
               after);
}

Status write_reembed_batch(db::Database& db, std::span<const RewrittenRow> rewritten,
                           const Vectors& vectors, std::span<const std::string> unchanged_ids,
                           std::string_view model) {
  if (auto s = same_length(rewritten.size(), vectors.size()); !s) return s;
  return in_transaction(db, [&](db::Connection& c) -> Status {
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
      const RewrittenRow& r = rewritten[i];
      if (auto n = c.execute("UPDATE memory_chunks SET legacy_text = ?2, text = ?3 WHERE id = ?1",
                             r.id, r.unstripped, r.stripped);
          !n)
        return fail(n.error());
      if (auto s = replace_vector(c, r.id, vectors[i], model); !s) return s;
    }
    // The text did not change here, so the stored vector stays. The shadow alone takes the row out
    // of kLegacyFilter, and later passes skip it.
    for (const std::string& id : unchanged_ids)
      if (auto n = c.execute("UPDATE memory_chunks SET legacy_text = text WHERE id = ?1", id); !n)
        return fail(n.error());
    return {};
  });
}

Status write_swap_chunk_batch(db::Database& db, std::span<const TextRow> rows,
                              const Vectors& vectors, std::string_view model) {
  if (auto s = same_length(rows.size(), vectors.size()); !s) return s;
  return in_transaction(db, [&](db::Connection& c) -> Status {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (auto s = replace_vector(c, rows[i].id, vectors[i], model); !s) return s;
    return {};
  });
}

Status write_swap_key_batch(db::Database& db, std::span<const TextRow> keys, const Vectors& vectors,
                            std::string_view model) {
  if (auto s = same_length(keys.size(), vectors.size()); !s) return s;
  const std::string stamp(model);
  return in_transaction(db, [&](db::Connection& c) -> Status {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (auto s = keygen::rewrite_key_vector(c, keys[i].id, vectors[i], stamp); !s) return s;
    return {};
  });
}

Status write_revert_batch(db::Database& db, std::span<const TextRow> rows, const Vectors& vectors,
                          std::string_view model) {
  if (auto s = same_length(rows.size(), vectors.size()); !s) return s;
  // Text and vector go back in one transaction, so a restored text is never committed with the
  // vector of its stripped form.
  return in_transaction(db, [&](db::Connection& c) -> Status {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto n = c.execute("UPDATE memory_chunks SET text = ?2, legacy_text = NULL WHERE id = ?1",
                             rows[i].id, rows[i].text);
          !n)
        return fail(n.error());
      if (auto s = replace_vector(c, rows[i].id, vectors[i], model); !s) return s;
    }
    return {};
  });
}

Status clear_legacy_shadows(db::Database& db) {
  // One UPDATE is atomic by itself, so no explicit transaction is opened.
  return db.with([](db::Connection& c) -> Status {
    if (auto n =
            c.execute("UPDATE memory_chunks SET legacy_text = NULL WHERE legacy_text IS NOT NULL");
        !n)
      return fail(sql(n.error()));
    return {};
  });
}

Result<std::uint64_t> remaining_legacy_count(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::uint64_t> {
    auto n = c.query_int(fmt::format("SELECT COUNT(*) FROM memory_chunks WHERE {}", kLegacyFilter));
    if (!n) return fail(sql(n.error()));
    return static_cast<std::uint64_t>(*n);
  });
}

std::uint64_t remaining_swap_count(db::Database& db, std::string_view model) {
  return db.with([&](db::Connection& c) {
    std::uint64_t total = 0;
    for (const char* table : {"memory_embeddings", "memory_chunk_keys"}) {
      auto n = c.query_int(fmt::format("SELECT COUNT(*) FROM {} WHERE model != ?1", table), model);
      // A failed count is passed over, and the sign check keeps the cast to unsigned from
      // wrapping.
      if (n && *n > 0) total += static_cast<std::uint64_t>(*n);
    }
    return total;
  });
}

}  // namespace orv::memory::reembed
