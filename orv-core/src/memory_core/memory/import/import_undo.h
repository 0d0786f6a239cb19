// The statements behind undoing and re-extracting an import job on
// memory.db: the job's source, the removal of everything imported under
// one folder (with its "import undo" receipt), the job's "undone" mark, and
// the two refusals the import verbs word here (a bad --extract value, an
// unknown job). Database failures are returned to the caller, which decides
// what they mean. Each call holds the Database's lock for its whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

// The receipt command of an import undo.
inline constexpr std::string_view kImportUndoCommand = "import undo";

// The `source` of the job `id`: none when there is no such row or it holds
// no text; a database failure is the error.
Result<std::optional<std::string>> import_job_source(db::Database& db, std::string_view id);

// Deletes the chunks whose path matches `path_pattern` (a LIKE pattern, for
// "memory/imports/{folder}/%") with their vectors, receipts them as "import
// undo" when any went, then forgets the files' watermarks and empties
// memory_cache (those two best effort). Answers the chunks deleted; a
// failing vector or chunk delete is the error.
Result<std::int64_t> import_undo_delete(db::Database& db, std::string_view path_pattern);

// Marks the job "undone"; a job without a row changes nothing.
Status mark_import_undone(db::Database& db, std::string_view id);

// "bad --extract '{value}' — expected: background | now | skip".
Error bad_extract_error(std::string_view value);
// "no import job '{id}' found".
Error no_import_job_error(std::string_view id);

}  // namespace orv::memory::import
