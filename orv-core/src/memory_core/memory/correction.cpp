// Correction statements; see correction.h.
#include "memory/correction.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "db/database.h"
#include "db/rows.h"
#include "memory/fact_group_store.h"
#include "memory/receipts.h"
#include "sqlite/like.h"

namespace orv::memory::correction {

namespace {

constexpr std::string_view kById = "SELECT id, path, text FROM memory_chunks WHERE id = ?1";

// Works on a connection the caller already holds, so it can run inside the transaction of
// correct_supersede. The SQL must have ?1 as its parameter. No match gives an empty list, not an
// error.
Result<std::vector<CorrectionCandidate>> candidates(db::Connection& c, std::string_view sql, std::string_view param) {
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, param); !b) return fail(b.error());
  return db::collect_rows(*st, read_correction_candidate);
}

}  // namespace

// Decides the fate of a loser in correct_supersede: chunks under these paths are deleted, others
// are only marked as superseded.
bool is_import_path(std::string_view path) {
  return path.starts_with("memory/imports/") || path.starts_with("memory/captures/");
}

// The pattern is used as given, so the caller adds the % signs and escapes literal ones with a
// backslash. At most the 8 rows with the highest rowid come back.
Result<std::vector<CorrectionCandidate>> correct_find_wrong(db::Database& db, std::string_view like_pattern) {
  return db.with([&](db::Connection& c) {
    return candidates(c, "SELECT id, path, text FROM memory_chunks WHERE text LIKE ?1 ESCAPE '\\' "
                         "ORDER BY rowid DESC LIMIT 8",
                      like_pattern);
  });
}

Result<std::vector<CorrectionCandidate>> correct_chunk_by_id(db::Database& db, std::string_view id) {
  return db.with([&](db::Connection& c) { return candidates(c, kById, id); });
}

// The text is escaped so that a % or _ in it matches only itself. If several chunks contain it,
// the one with the highest rowid wins.
Result<std::string> correct_resolve_winner(db::Database& db, std::string_view stored_text) {
  const std::string pattern = "%" + sqlite::like_escaped(stored_text) + "%";
  auto id = db.with([&](db::Connection& c) {
    return c.query_optional_text(
        "SELECT id FROM memory_chunks WHERE text LIKE ?1 ESCAPE '\\' ORDER BY rowid DESC LIMIT 1", pattern);
  });
  if (!id) return fail("stored correction but could not resolve winner chunk id: " + id.error().chain());
  if (!*id) return fail(fmt::format("stored correction but could not resolve winner chunk id: {}", db::kNoRowsMessage));
  return std::move(**id);
}

Result<CorrectionOutcome> correct_supersede(db::Database& db, std::string_view winner,
                                            std::span<const std::string> losers, const BeforeCommit& before_commit) {
  return db.with([&](db::Connection& c) -> Result<CorrectionOutcome> {
    // Takes the write lock at once, so no other connection can change the losers between reading
    // and deleting them.
    if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return fail(b.error());
    // The result of ROLLBACK is dropped so that the caller gets the error that caused it.
    auto rollback = [&](Error e) -> Result<CorrectionOutcome> {
      (void)c.execute_batch("ROLLBACK");
      return fail(std::move(e));
    };
    // The losers as they stand now, read inside the transaction so that
    // what is superseded and deleted is what was read.
    std::vector<CorrectionCandidate> rows;
    for (const std::string& id : losers) {
      // A winner listed among the losers must not supersede or delete itself.
      if (id == winner) continue;
      // A repeated id would put its row in the list twice; for an import chunk the second delete
      // would then find 0 rows and undo the whole correction.
      if (std::ranges::any_of(rows, [&](const CorrectionCandidate& r) { return r.id == id; })) continue;
      auto found = candidates(c, kById, id);
      if (!found) return rollback(found.error());
      for (auto& row : *found) rows.push_back(std::move(row));
    }

    CorrectionOutcome out;
    for (const CorrectionCandidate& row : rows) {
      if (auto s = fact_groups::record_supersession(c, winner, row.id, kCorrectionReason); !s)
        return rollback(s.error());
      out.superseded.push_back(row.id);
    }
    for (const CorrectionCandidate& row : rows) {
      if (!is_import_path(row.path)) continue;
      // The row count is not checked here, so a chunk without an embedding passes.
      if (auto d = c.execute_cached("DELETE FROM memory_embeddings WHERE chunk_id = ?1", row.id); !d)
        return rollback(d.error());
      auto deleted = c.execute_cached("DELETE FROM memory_chunks WHERE id = ?1", row.id);
      if (!deleted) return rollback(deleted.error());
      // Nobody else writes inside the transaction: a row read above that
      // is not deleted here would be reported without having gone.
      if (*deleted != 1)
        return rollback(Error(fmt::format("correction read chunk {} but deleted {} row(s)", row.id, *deleted)));
      ++out.import_removed;
      out.removed.push_back({row.path, row.text});
    }
    // Written inside the transaction, so a later failure takes the receipt back too. It is written
    // even when nothing was removed.
    if (auto r = receipts::write_receipt(c, kCorrectCommand, out.import_removed); !r) return rollback(r.error());
    fact_groups::clear_prompt_cache(c);
    // Runs last before COMMIT, so its failure still undoes everything. It is skipped when no chunk
    // was deleted. COMMIT can itself fail after it, so a successful call does not yet mean the
    // chunks are gone.
    if (before_commit && !out.removed.empty()) {
      if (auto s = before_commit(out.removed); !s) return rollback(s.error());
    }
    if (auto done = c.execute_batch("COMMIT"); !done) return rollback(done.error());
    return out;
  });
}

}  // namespace orv::memory::correction
