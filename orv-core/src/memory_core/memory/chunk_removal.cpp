// Reject and forget statements; see chunk_removal.h.
#include "memory/chunk_removal.h"

#include <fmt/format.h>

#include <utility>

#include "db/database.h"
#include "db/rows.h"
#include "memory/fact_group_store.h"
#include "memory/receipts.h"
#include "sqlite/like.h"

namespace orv::memory::removal {

namespace {

// The parentheses matter because this is joined to another condition with AND, which binds tighter
// than OR: without them every "import:" chunk would match, whatever the other condition says. A
// NULL scope matches neither LIKE, so such a chunk stays.
constexpr std::string_view kRemovable = "(scope LIKE 'import:%' OR scope LIKE 'capture:%')";

// The statements of one reject, over the chunks that `where` (with ?1)
// selects inside the removable scopes.
struct RejectSql {
  // All three statements are built from the same two conditions, so the rows read are the rows
  // deleted. `where` may use no parameter but ?1, because one value is bound to each statement.
  std::string select;
  std::string delete_vectors;
  std::string delete_chunks;
  explicit RejectSql(std::string_view where)
      : select(
            fmt::format("SELECT path, text FROM memory_chunks WHERE {} AND {}", kRemovable, where)),
        delete_vectors(fmt::format("DELETE FROM memory_embeddings WHERE chunk_id IN (SELECT id "
                                   "FROM memory_chunks WHERE {} AND {})",
                                   kRemovable, where)),
        delete_chunks(fmt::format("DELETE FROM memory_chunks WHERE {} AND {}", kRemovable, where)) {
  }
};

// Runs one reject from begin to commit. Every failure after the BEGIN has to leave through
// `rollback`, or the connection would stay inside an open transaction.
Result<RejectOutcome> run_reject(db::Database& db, const RejectSql& sql, std::string_view param,
                                 bool by_id, const BeforeCommit& before_commit) {
  return db.with([&](db::Connection& c) -> Result<RejectOutcome> {
    // IMMEDIATE takes the write lock before the select, so no other connection can change the
    // chunks between the read and the deletes. When it fails no transaction was opened, so there
    // is nothing to roll back.
    if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return fail(b.error());
    auto rollback = [&](Error e) -> Result<RejectOutcome> {
      (void)c.execute_batch("ROLLBACK");
      return fail(std::move(e));
    };
    RejectOutcome out;
    {
      // The block ends the select's statement before the deletes run on the same table.
      auto st = c.prepare(sql.select);
      if (!st) return rollback(st.error());
      if (auto b = st->bind(1, param); !b) return rollback(b.error());
      auto rows = db::collect_rows(*st, read_removed_chunk);
      if (!rows) return rollback(rows.error());
      out.rows = std::move(*rows);
    }
    // Vectors go first: their delete finds the ids through memory_chunks, so once the chunks were
    // gone it would match nothing and leave the vectors behind.
    if (auto d = c.execute(sql.delete_vectors, param); !d) return rollback(d.error());
    auto removed = c.execute(sql.delete_chunks, param);
    if (!removed) return rollback(removed.error());
    out.removed = *removed;
    // Nobody else writes inside the transaction, so this holds unless a row
    // was read that the delete did not match: never report what was not done.
    if (out.removed != static_cast<std::int64_t>(out.rows.size()))
      return rollback(Error(
          fmt::format("reject read {} chunk(s) but deleted {}", out.rows.size(), out.removed)));
    // Tells a protected chunk from an unknown id. For a chunk with scope 'web' the delete matches
    // 0 rows but this count, which has no scope condition, gives 1, so `exists` is true.
    if (by_id && out.removed == 0) {
      auto count = c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE id = ?1", param);
      out.exists = count && *count > 0;
    }
    if (auto r = receipts::write_receipt(c, kRejectCommand, out.removed); !r)
      return rollback(r.error());
    // Done before the commit, so a later failure rolls this back together with the deletes.
    fact_groups::clear_prompt_cache(c);
    // Callers may pass nullptr, which makes an empty function that must not be called.
    if (before_commit) {
      if (auto s = before_commit(out.rows); !s) return rollback(s.error());
    }
    // SQLite can leave the transaction open when a COMMIT fails, for example on a busy database,
    // so this path rolls back too.
    if (auto done = c.execute_batch("COMMIT"); !done) return rollback(done.error());
    return out;
  });
}

// ?1 is the exact host and ?2 the subdomain pattern. Both the count and the update use this text,
// so they must bind the two in the same order.
constexpr std::string_view kHostCondition =
    "AND (source_host = ?1 OR source_host LIKE ?2 ESCAPE '\\')";
constexpr std::string_view kLive = "archived = 0 AND invalid_at IS NULL";
// A hidden chunk with no class counts as forgotten and can be restored. One hidden for another
// reason, such as 'duplicate', is out of reach of undo.
constexpr std::string_view kForgotten =
    "archived = 0 AND invalid_at IS NOT NULL AND (invalid_class IS NULL OR invalid_class = "
    "'forgotten')";

}  // namespace

Result<RejectOutcome> reject_by_snippet(db::Database& db, std::string_view like_pattern,
                                        const BeforeCommit& before_commit) {
  // Built once, on the first call, and shared by later ones; only the bound pattern changes.
  static const RejectSql sql("text LIKE ?1 ESCAPE '\\'");
  return run_reject(db, sql, like_pattern, false, before_commit);
}

Result<RejectOutcome> reject_by_chunk_id(db::Database& db, std::string_view id,
                                         const BeforeCommit& before_commit) {
  static const RejectSql sql("id = ?1");
  return run_reject(db, sql, id, true, before_commit);
}

// The dot keeps out hosts that merely end alike: "%.example.com" matches "docs.eu.example.com" but
// not "badexample.com". The pattern does not match the bare host, which is compared separately.
std::string subdomain_pattern(std::string_view host) { return "%." + sqlite::like_escaped(host); }

Result<ForgetHostCounts> forget_host_apply(db::Database& db, bool undo, std::string_view host,
                                           std::string_view pattern, bool dry_run) {
  const std::string_view selected = undo ? kForgotten : kLive;
  const std::string count_sql =
      fmt::format("SELECT COUNT(*) FROM memory_chunks WHERE {} {}", selected, kHostCondition);
  const std::string update_sql =
      undo ? fmt::format(
                 "UPDATE memory_chunks SET invalid_at = NULL, invalid_class = NULL WHERE {} {}",
                 selected, kHostCondition)
           : fmt::format(
                 "UPDATE memory_chunks SET invalid_at = datetime('now'), invalid_class = "
                 "'forgotten' WHERE {} {}",
                 selected, kHostCondition);
  const std::string escaped = sqlite::like_escaped(host);
  // Source URLs are compared without a scheme: for example.com the three forms are "example.com",
  // "example.com/%" and "%.example.com/%".
  const std::string own_pages = escaped + "/%";
  const std::string sub_pages = std::string(pattern) + "/%";
  return db.with([&](db::Connection& c) -> Result<ForgetHostCounts> {
    ForgetHostCounts counts;
    auto matched = c.query_int(count_sql, host, pattern);
    if (!matched) return fail(matched.error());
    counts.chunks_matched = *matched;
    auto documents = c.query_int(
        "SELECT COUNT(*) FROM memory_sources WHERE source_url = ?1 OR source_url LIKE ?2 ESCAPE "
        "'\\' "
        "OR source_url LIKE ?3 ESCAPE '\\'",
        host, own_pages, sub_pages);
    if (!documents) return fail(documents.error());
    counts.library_documents_from_host = *documents;
    // Both counts are taken before this point, so a dry run still reports the matched chunks and
    // the documents, with chunks_updated left at 0.
    if (counts.chunks_matched < 1 || dry_run) return counts;
    auto changed = c.execute(update_sql, host, pattern);
    if (!changed) return fail(changed.error());
    counts.chunks_updated = *changed;
    if (counts.chunks_updated > 0) fact_groups::clear_prompt_cache(c);
    return counts;
  });
}

}  // namespace orv::memory::removal
