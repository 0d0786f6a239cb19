// The job of one import run and the small statements the import code runs
// on memory.db: the deterministic job id, the `import_jobs` row (started
// "running", finished "done", "extracting" or "dry-run"), and the chunk
// counts and removals by path or principal. Each operation takes the
// database's lock for its one statement and returns the database's error
// unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "memory/import/import_source.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

struct ImportReport;

// "{kind}-{h}": h is the first 8 lower-case hex digits of the SHA-256 of
// "{kind}:{origin}", the origin rendered as text (invalid sequences
// replaced). The same kind and path always give the same id.
std::string job_id(ImportSource kind, const std::filesystem::path& origin);

// Inserts the row 'running' with zero counts, watermark 0, created now and
// no meta; a job id already stored gets only its source, origin path and
// status ('running') overwritten.
Status start_import_job(db::Database& db, std::string_view id, ImportSource kind,
                        const std::filesystem::path& origin);

// Sets the status, both counts and the meta text of the job's row; a job id
// without a row changes nothing and is no error.
Status update_import_job(db::Database& db, std::string_view id, std::string_view status,
                         std::uint64_t conv_count, std::uint64_t msg_count, std::string_view meta);

// The end status of a run: "dry-run" for a dry run, else "extracting" when
// it stored conversations, else "done".
std::string_view finished_status(const ImportReport& report);

// The job's meta: compact JSON with "chunks_indexed", "conversations",
// "files_written", "flagged" (the warnings), "messages" and "skipped", in
// this order.
std::string job_meta(const ImportReport& report);

// update_import_job with the report's status, counts and meta.
Status finish_import_job(db::Database& db, std::string_view id, const ImportReport& report);

// "DELETE FROM memory_chunks WHERE path = ?1".
Status delete_path_chunks(db::Database& db, std::string_view path);

namespace principal {
// The chunks of one principal.
Result<std::int64_t> count_principal_chunks(db::Database& db, std::string_view principal_id);
// The chunks under `path` that belong to the principal.
Result<std::int64_t> count_principal_path_chunks(db::Database& db, std::string_view path,
                                                 std::string_view principal_id);
// Whether any chunk under `path` has an embedding.
Result<bool> path_has_embeddings(db::Database& db, std::string_view path);
}  // namespace principal

namespace circle {
// The chunks under `path`.
Result<std::int64_t> count_path_chunks(db::Database& db, std::string_view path);
}  // namespace circle

}  // namespace orv::memory::import
