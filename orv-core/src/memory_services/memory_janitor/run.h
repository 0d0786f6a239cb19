// The memory janitor's run: one upkeep pass over memory.db (orient, dating
// relative phrases in notes older than a week, archiving at the runaway
// ceiling, trimming signal_log, keeping the full-text index and the prompt
// cache in step, moving old daily logs), then its state and daily report.
// It never deletes or hides a memory. A run is single-threaded and
// blocking; the janitor lock keeps runs apart across processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_janitor {

struct JanitorReport;  // memory_janitor/report.h

// The instant a run takes as "now" for the ages of rows (the week a note
// must be old, the 90 days of use, the 30 days of signal_log) and for the
// times it stamps. Tests set it; the callers leave it at the clock. The
// lock's age, a file time, is always judged by the system clock.
using Instant = std::chrono::system_clock::time_point;

struct RunOptions {
  std::optional<Instant> now;  // nothing: the system clock at the start
};

// One run over the project under `root` (memory.db, orv-core.db and .orv/
// directly under it). Progress goes to standard error with "[janitor] ".
Result<JanitorReport> run(const std::filesystem::path& root, const RunOptions& options = {});

// The runaway ceiling: ORV_MEMORY_CHUNK_CAP as a signed 64-bit decimal
// (optional sign, digits only), else 500000. Read afresh at each call.
std::int64_t chunk_cap();

// Whether the text holds one of the relative-date phrases as a whole word
// (no letter or digit touching either end), ASCII case ignored.
bool has_relative_date(std::string_view text);

// The text with every relative-date phrase (whole words, ASCII case
// ignored) replaced by the absolute date it meant, counted from the note's
// `created_at` ("YYYY-MM-DD" then "T", "t" or " " and "HH:MM:SS[.fraction]",
// or a bare date at 00:00). Nothing when `created_at` does not read or a
// shift leaves the years 1 to 9999.
std::optional<std::string> date_relative_phrases(std::string_view text, std::string_view created_at);

// "%Y-%m-%d" of the Monday of the week (Monday first) holding `day`.
std::string week_start(std::chrono::sys_days day);

// What the orient step counts, each query on its own: a failing one gives 0
// or an empty text.
struct Orientation {
  std::int64_t chunks = 0;      // active (archived = 0)
  std::int64_t embeddings = 0;
  std::string oldest;           // MIN / MAX created_at of the active chunks
  std::string newest;
  std::int64_t superseded = 0;  // active chunks marked "[SUPERSEDED" in their text
  std::int64_t archived = 0;
};
Orientation phase_orient(db::Database& memory);

// A note whose text may need dating.
struct DateCandidate {
  std::string id;
  std::string text;
  std::string created_at;
};
// Active notes created more than 7 days before `now` whose text holds a
// relative date, in rowid order. A failing query gives none; unreadable rows
// are skipped.
std::vector<DateCandidate> phase_gather_signal(db::Database& memory, Instant now);

// Up to `wanted` ids of active chunks to archive at the ceiling: never
// pinned, IDENTITY or PREF chunks, nor (when memory_chunk_use exists) chunks
// used within 90 days of `now`; imported first, then captured, then oldest.
std::vector<std::string> cap_candidates(db::Database& memory, std::int64_t wanted, Instant now);

// Archives each still-active id under one hold of the lock; the rows changed
// (a failing statement counts 0).
std::int64_t archive_ids(db::Database& memory, std::span<const std::string> ids);

Status update_chunk_text(db::Database& memory, std::string_view text, std::string_view id);

// Deletes signal_log rows fired more than 30 days before `now`; the rows
// deleted, 0 when the statement fails.
std::int64_t prune_signal_log(db::Database& core, Instant now);

// All rows, hidden rows (invalid_at set) and archived rows of memory_chunks,
// from one query.
struct NightTotals {
  std::int64_t rows = 0;
  std::int64_t hidden = 0;
  std::int64_t archived = 0;
};
Result<NightTotals> night_counts(db::Database& memory);

// Hidden rows whose invalid_class is NULL.
Result<std::int64_t> count_hidden_unclassified(db::Database& memory);

}  // namespace orv::memory_janitor
