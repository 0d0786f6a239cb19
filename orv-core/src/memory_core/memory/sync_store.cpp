// The sync's small statements: watermarks, id sets, the prompt cache clear,
// the purge of vanished files, the full-text rebuild, and the removal of one
// library document.
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/receipts.h"
#include "memory/sync.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::sync {
namespace fs = std::filesystem;

namespace {

// The distinct chunk paths, read as a skip-scan of the path index alone: one
// seek per distinct path, rather than a pass over every chunk (a large
// memory holds a hundred chunks per file).
constexpr std::string_view kChunkPaths = R"sql(
WITH RECURSIVE paths(path) AS (
  SELECT min(path) FROM memory_chunks
  UNION ALL
  SELECT (SELECT min(path) FROM memory_chunks WHERE path > paths.path) FROM paths WHERE paths.path IS NOT NULL
)
SELECT path FROM paths WHERE path IS NOT NULL
)sql";

// Whether a path holds an unarchived chunk: asked only of the paths that are
// not live, so a pass where no file vanished reads no chunk row. The unary
// plus keeps the planner on the path index; on `archived` it would scan that
// index.
constexpr std::string_view kHasUnarchived =
    "SELECT EXISTS (SELECT 1 FROM memory_chunks WHERE path = ?1 AND +archived = 0)";

// Runs a one-parameter id query; rows that fail to read are passed over.
Result<std::set<std::string>> id_set(db::Database& db, std::string_view sql, std::string_view key) {
  return db.with([&](db::Connection& c) -> Result<std::set<std::string>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, key); !b) return fail(b.error());
    std::set<std::string> ids;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (auto id = st->read_text(0)) ids.insert(std::move(*id));
    }
    return ids;
  });
}

// The chunk rows of `path` and their vectors, then its watermark, with a
// "source file gone" receipt; one transaction. Answers the rows deleted.
Result<std::uint64_t> purge_path(db::Connection& c, const std::string& path) {
  if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return fail(b.error());
  auto rollback = [&](const Error& e) -> Result<std::uint64_t> {
    (void)c.execute_batch("ROLLBACK");
    return fail(e);
  };
  if (auto r = c.execute("DELETE FROM memory_embeddings WHERE chunk_id IN (SELECT id FROM memory_chunks WHERE "
                         "path = ?1)",
                         path);
      !r) {
    return rollback(r.error());
  }
  auto deleted = c.execute("DELETE FROM memory_chunks WHERE path = ?1", path);
  if (!deleted) return rollback(deleted.error());
  receipts::record_removal(c, "source file gone", *deleted);
  (void)c.execute("DELETE FROM memory_files WHERE path = ?1", path);
  if (auto done = c.execute_batch("COMMIT"); !done) return rollback(done.error());
  return static_cast<std::uint64_t>(*deleted);
}

// Asked for every file of every pass: the statements stay prepared.
template <class... Args>
std::optional<db::Statement> first_row(db::Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.cached(sql);
  if (!st || !st->bind_all(args...)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return std::move(*st);
}

bool has_a_vector(db::Connection& c, std::string_view key) {
  return first_row(c,
                   "SELECT 1 FROM memory_embeddings me JOIN memory_chunks mc ON mc.id = me.chunk_id WHERE "
                   "mc.path = ?1 LIMIT 1",
                   key)
      .has_value();
}

}  // namespace

std::string content_hash(std::string_view text) { return util::sha256_hex(text); }

bool file_unchanged(db::Database& db, std::string_view key, std::string_view hash, bool embedder_usable) {
  return db.with([&](db::Connection& c) {
    {
      auto stored = first_row(c, "SELECT content_hash FROM memory_files WHERE path = ?1", key);
      if (!stored) return false;
      auto text = stored->read_optional_text(0);
      if (!text || !*text || **text != hash) return false;
    }
    return !embedder_usable || has_a_vector(c, key);
  });
}

std::optional<std::string> file_stat_record(const fs::path& path, std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto mtime = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  const auto ctime = seconds(st.st_ctim.tv_sec) + nanoseconds(st.st_ctim.tv_nsec);
  // Every write moves the modification time to the write's own, so once it
  // lies 2 s back no later write can share it; the change time, which a
  // restored modification time leaves recent, need not have settled too.
  if (mtime > now.time_since_epoch() - seconds(2)) return std::nullopt;
  return fmt::format("{} {} {} {}", static_cast<long long>(st.st_size), mtime.count(), ctime.count(),
                     static_cast<unsigned long long>(st.st_ino));
}

bool stat_unchanged(db::Database& db, std::string_view key, std::string_view record, bool embedder_usable) {
  return db.with([&](db::Connection& c) {
    // The record is stored with the watermark it was taken with, so a text
    // written under the key since (by any writer) makes it stale.
    if (!first_row(c, "SELECT 1 FROM memory_files WHERE path = ?1 AND file_stat = ?2 || ' ' || content_hash", key,
                   record))
      return false;
    return !embedder_usable || has_a_vector(c, key);
  });
}

Status record_file_stats(db::Database& db, std::span<const StatRecord> records) {
  if (records.empty()) return {};
  return db.with([&](db::Connection& conn) -> Status {
    return db::in_write_transaction<void>(conn, [&](db::Connection& c) -> Status {
      for (const StatRecord& r : records) {
        auto done = c.execute_cached(
            "UPDATE memory_files SET file_stat = ?2 || ' ' || content_hash WHERE path = ?1 AND content_hash = ?3 "
            "AND file_stat IS NOT (?2 || ' ' || content_hash)",
            r.key, r.record, r.content_hash);
        if (!done) return fail(done.error());
      }
      return {};
    });
  });
}

Result<std::set<std::string>> chunk_ids_for_path(db::Database& db, std::string_view key) {
  return id_set(db, "SELECT id FROM memory_chunks WHERE path = ?1", key);
}

Result<std::set<std::string>> unembedded_chunk_ids(db::Database& db, std::string_view key) {
  return id_set(db,
                "SELECT mc.id FROM memory_chunks mc LEFT JOIN memory_embeddings me ON me.chunk_id = mc.id "
                "WHERE mc.path = ?1 AND me.chunk_id IS NULL",
                key);
}

Status write_file_watermark(db::Database& db, std::string_view key, std::string_view hash) {
  return db.with([&](db::Connection& c) -> Status {
    auto r = c.execute(
        "INSERT INTO memory_files (path, content_hash, indexed_at) VALUES (?1, ?2, datetime('now')) "
        "ON CONFLICT(path) DO UPDATE SET content_hash = ?2, indexed_at = datetime('now')",
        key, hash);
    if (!r) return fail(r.error());
    return {};
  });
}

Result<std::int64_t> clear_prompt_cache(db::Database& db) {
  return db.with([](db::Connection& c) { return c.execute("DELETE FROM memory_cache"); });
}

std::vector<std::string> archived_log_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && it->path().extension() == ".md")
      names.push_back(util::path_text(it->path().filename()));
  }
  return names;
}

Result<std::uint64_t> purge_missing_files(db::Database& db, const std::set<std::string>& live_keys) {
  auto paths = db.with([](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.cached(kChunkPaths);
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return out;
      if (auto p = st->read_text(0)) out.push_back(std::move(*p));
    }
  });
  if (!paths) return fail(paths.error());
  std::uint64_t total = 0;
  for (const std::string& path : *paths) {
    if (live_keys.contains(path) || path.starts_with("scan:") || path.starts_with("pinned:")) continue;
    auto unarchived = db.with([&](db::Connection& c) { return c.query_int(kHasUnarchived, path); });
    if (!unarchived) return fail(unarchived.error());
    if (*unarchived == 0) continue;
    auto n = db.with([&](db::Connection& c) { return purge_path(c, path); });
    if (!n) return fail(n.error());
    total += *n;
  }
  return total;
}

Status ensure_path_index(db::Database& db) {
  return db.with([](db::Connection& c) -> Status {
    // Looked up first, so a current file costs a read and never a write lock.
    auto present = c.query_exists(
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_memory_chunks_path'");
    if (present && *present) return {};
    return c.execute_batch("CREATE INDEX IF NOT EXISTS idx_memory_chunks_path ON memory_chunks(path)");
  });
}

Status rebuild_fts(db::Database& db) {
  return db.with([](db::Connection& c) -> Status {
    if (auto r = c.execute("INSERT INTO memory_fts(memory_fts) VALUES('rebuild')"); !r) return fail(r.error());
    return {};
  });
}

Status merge_fts(db::Database& db) {
  return db.with([](db::Connection& c) -> Status {
    if (auto r = c.execute("INSERT INTO memory_fts(memory_fts, rank) VALUES('merge', -64)"); !r)
      return fail(r.error());
    return {};
  });
}

Status unindex_library_source(db::Database& db, std::string_view key, std::int64_t source_id) {
  // All or nothing: a removal never leaves a source without its chunks or
  // chunks without their receipt.
  return db.with([&](db::Connection& conn) -> Status {
    return db::in_write_transaction<void>(conn, [&](db::Connection& c) -> Status {
    if (auto r = c.execute("DELETE FROM memory_embeddings WHERE chunk_id IN\n(SELECT id FROM memory_chunks WHERE "
                           "path = ?1)",
                           key);
        !r) {
      return fail(r.error());
    }
    auto deleted = c.execute("DELETE FROM memory_chunks WHERE path = ?1", key);
    if (!deleted) return fail(deleted.error());
    receipts::record_receipt(c, "mem library remove", *deleted);
    if (auto r = c.execute("DELETE FROM memory_files WHERE path = ?1", key); !r) return fail(r.error());
    if (auto r = c.execute("DELETE FROM memory_sources WHERE id = ?1", source_id); !r) return fail(r.error());
    return {};
    });
  });
}

}  // namespace orv::memory::sync
