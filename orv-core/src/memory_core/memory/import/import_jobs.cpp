// The import job row and the import code's small statements on memory.db.
#include "memory/import/import_jobs.h"

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "memory/import/import_report.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {

// Keeps one row per import job and runs the small chunk queries the import code needs. A job's id
// comes from its kind and origin, so a repeated import finds its old row again. Start the job
// first: the later update only changes a row that exists. Finishing derives status, counts and
// meta from the report and passes them to that same update. Each function makes a single call on
// the database, so a sequence of them is not one transaction.
constexpr std::string_view kStartJob =
    "INSERT INTO import_jobs (id, source, origin_path, status, conv_count, msg_count, extract_watermark, "
    "created_at, meta) VALUES (?1, ?2, ?3, 'running', 0, 0, 0, datetime('now'), NULL) ON CONFLICT(id) DO "
    "UPDATE SET source=excluded.source, origin_path=excluded.origin_path, status='running'";

// Sets every listed column, so a caller has to pass the full counts and not an increment. An id
// without a row matches nothing, which SQL does not treat as an error.
constexpr std::string_view kUpdateJob =
    "UPDATE import_jobs SET status=?2, conv_count=?3, msg_count=?4, meta=?5 WHERE id=?1";

// SQLite keeps integers signed; counts past its range are stored as its top.
std::int64_t stored_count(std::uint64_t n) {
  constexpr auto kTop = static_cast<std::uint64_t>(INT64_MAX);
  // A plain cast of 2^63 would turn negative; here it is stored as 2^63 - 1.
  return static_cast<std::int64_t>(n > kTop ? kTop : n);
}

Result<std::int64_t> count(db::Database& db, std::string_view sql, const auto&... args) {
  return db.with([&](sqlite::Connection& c) { return c.query_int(sql, args...); });
}

}  // namespace

// Hashes "{kind}:{origin}" and keeps 8 hex digits, giving "claude-" and 8 digits for a Claude
// export. The path is hashed as it is given, so two spellings of one place make two jobs.
std::string job_id(ImportSource kind, const std::filesystem::path& origin) {
  const std::string_view name = source_name(kind);
  std::string keyed(name);
  keyed += ':';
  keyed += util::path_text(origin);
  std::string id(name);
  id += '-';
  id += util::sha256_hex(keyed).substr(0, 8);
  return id;
}

// For an id already stored, only source, origin and status change: the counts, watermark, creation
// time and meta of the earlier run stay until an update replaces them.
Status start_import_job(db::Database& db, std::string_view id, ImportSource kind,
                        const std::filesystem::path& origin) {
  const std::string origin_text = util::path_text(origin);
  return db.with([&](sqlite::Connection& c) -> Status {
    auto done = c.execute(kStartJob, id, source_name(kind), origin_text);
    if (!done) return fail(done.error());
    return {};
  });
}

Status update_import_job(db::Database& db, std::string_view id, std::string_view status,
                         std::uint64_t conv_count, std::uint64_t msg_count, std::string_view meta) {
  return db.with([&](sqlite::Connection& c) -> Status {
    auto done = c.execute(kUpdateJob, id, status, stored_count(conv_count), stored_count(msg_count), meta);
    if (!done) return fail(done.error());
    return {};
  });
}

// The order matters: a dry run that saw 3 conversations is still "dry-run", not "extracting".
std::string_view finished_status(const ImportReport& report) {
  if (report.dry_run) return "dry-run";
  if (report.conversations > 0) return "extracting";
  return "done";
}

std::string job_meta(const ImportReport& report) {
  // An object with std::map keys: dump() writes them in alphabetical order.
  nlohmann::json meta = {
      {"files_written", report.files_written}, {"chunks_indexed", report.chunks_indexed},
      {"skipped", report.skipped},             {"conversations", report.conversations},
      {"messages", report.messages},           {"flagged", report.warnings},
  };
  // Invalid UTF-8 in a string is replaced; the default handler would throw. The -1 keeps the text
  // on one line.
  return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status finish_import_job(db::Database& db, std::string_view id, const ImportReport& report) {
  return update_import_job(db, id, finished_status(report), report.conversations, report.messages,
                           job_meta(report));
}

// Matches the exact path, not a folder prefix, and succeeds when no chunk has it.
Status delete_path_chunks(db::Database& db, std::string_view path) {
  return db.with([&](sqlite::Connection& c) -> Status {
    auto done = c.execute("DELETE FROM memory_chunks WHERE path = ?1", path);
    if (!done) return fail(done.error());
    return {};
  });
}

namespace principal {

Result<std::int64_t> count_principal_chunks(db::Database& db, std::string_view principal_id) {
  return count(db, "SELECT COUNT(*) FROM memory_chunks WHERE principal_id = ?1", principal_id);
}

Result<std::int64_t> count_principal_path_chunks(db::Database& db, std::string_view path,
                                                 std::string_view principal_id) {
  return count(db, "SELECT COUNT(*) FROM memory_chunks WHERE path = ?1 AND principal_id = ?2", path,
               principal_id);
}

// Embeddings are tied to a path only through their chunk, hence the join. One embedded chunk is
// enough for true, even if others have none.
Result<bool> path_has_embeddings(db::Database& db, std::string_view path) {
  return db.with([&](sqlite::Connection& c) {
    return c.query_exists(
        "SELECT 1 FROM memory_embeddings me JOIN memory_chunks mc ON mc.id = me.chunk_id WHERE mc.path = ?1 "
        "LIMIT 1",
        path);
  });
}

}  // namespace principal

namespace circle {

// Counts the path's chunks whoever the principal is, unlike count_principal_path_chunks.
Result<std::int64_t> count_path_chunks(db::Database& db, std::string_view path) {
  return count(db, "SELECT COUNT(*) FROM memory_chunks WHERE path = ?1", path);
}

}  // namespace circle

}  // namespace orv::memory::import
