// `mem backfill-tags` and `mem backfill-event-time`: the chunk tag from a
// leading "[TAG]" of each untagged chunk (a dry run unless told `--apply`),
// and `valid_at` path by path from the date in a file's name or its
// modification time (written unless told `--dry-run`).
#pragma once

#include <filesystem>
#include <iosfwd>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::mem {

// Prints "[backfill-tags] mode=APPLY" (or "DRY-RUN"), runs the tag backfill
// on `db` and prints its report: the totals, the would-tag line, one
// "  [{tag}] -> {n}" line a tag (largest count first), then the dry-run
// hint or "[backfill-tags] wrote {n} rows". A failure prints no report.
Status backfill_tags(db::Database& db, bool apply, std::ostream& out);

// Opens memory.db at `memory_db` and dates the chunks of each path that
// the event-time rule dates (under `workspace`): with `force` every chunk,
// otherwise only those without a valid_at. Each path is written on its own;
// the first failing write ends the command, earlier paths keeping their
// dates. Prints the dated and undated totals and up to 8 dated paths.
Status backfill_event_time(const std::filesystem::path& memory_db,
                           const std::filesystem::path& workspace, bool dry_run, bool force,
                           std::ostream& out);

}  // namespace orv::cli::mem
