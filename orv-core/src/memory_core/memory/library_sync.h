// Watched library sources: the sync that keeps each watched document in
// step with its file (re-ingest when due, re-card when its text changed,
// mark broken once when the file is gone), its one-line summary, the body of
// the daemon's periodic library tick, and the removal of one source.
//
// Blocking: every call runs on the calling thread. The tick keeps at most
// one run per process; a sync in another process relies on SQLite's busy
// time-out and the ingest's retries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::library {

struct IngestSeams;

// The counters of one sync run.
struct SyncStats {
  std::uint64_t checked = 0;    // past the watch, broken and due filters
  std::uint64_t unchanged = 0;  // re-ingest found the text unchanged
  std::uint64_t reindexed = 0;  // re-ingest wrote new chunks
  std::uint64_t broken = 0;     // marked broken in this run
  std::uint64_t recarded = 0;   // re-indexed and carded again
  std::uint64_t skipped = 0;    // watched, passed over as already broken
  friend bool operator==(const SyncStats&, const SyncStats&) = default;
};

// The due interval when ORV_LIBRARY_SYNC_INTERVAL_S is unset or unreadable.
inline constexpr std::int64_t kDefaultSyncIntervalS = 3600;

// ORV_LIBRARY_SYNC_INTERVAL_S as a signed decimal, else the default.
std::int64_t sync_interval_from_env();

// Re-checks the library's sources. With `only_id` just that source,
// whatever its watch, broken and due state; without it every watched
// source that is due (already broken ones counted as skipped unless
// `force`; `force` also ignores the due test). A checked source without a
// path is broken with "source has no path on disk", one whose file cannot
// be read with "missing", one whose ingest fails with the ingest's message;
// an unchanged one is stamped synced; a re-indexed one is carded again when
// `recard` is set (a declined or failed card is ignored). A failure of the
// listing, of marking broken or of stamping fails the whole run.
Result<SyncStats> sync_watched(db::Database& memory_db, const std::filesystem::path& project_root,
                               const config::memory_config::MemoryConfig& config, std::optional<std::int64_t> only_id,
                               bool force, bool recard, const IngestSeams& seams);
Result<SyncStats> sync_watched(db::Database& memory_db, const std::filesystem::path& project_root,
                               const config::memory_config::MemoryConfig& config, std::optional<std::int64_t> only_id,
                               bool force, bool recard);

// "{checked} checked · {unchanged} unchanged · {reindexed} re-indexed ·
// {recarded} re-carded · {broken} broken · {skipped} skipped (already broken)".
std::string sync_summary(const SyncStats& stats);

// One run of the daemon's library task: skipped at once while another run
// of this process is busy; loads memory.toml (its defaults when that
// fails), syncs without an id, force off and recard on, and writes
// "[library-sync] failed: {error}" or, when something was checked,
// "[library-sync] {summary}" to standard error. Never fails. Answers
// whether it ran.
bool library_tick(db::Database& memory_db, const std::filesystem::path& project_root);

// Removes one source: its chunks' vectors, its chunks (with their removal
// receipt), its watermark and its row. Answers the removed source key.
// "no library source with id {id}" when there is no such row.
Result<std::string> remove_source(db::Database& memory_db, std::int64_t id);

}  // namespace orv::memory::library
