/*
 * Keeps the mark of a finished first sync as one memory_meta row: its presence alone is the
 * answer, and the time stored in it is not read here.
 */
#include "db/memory_meta.h"

#include "db/database.h"

namespace orv::db {

namespace {

constexpr std::string_view kInitialSyncKey = "initial_sync_completed_at";

}  // namespace

Result<bool> initial_sync_recorded(Database& memory) {
  return memory.with([](Connection& c) {
    return c.query_exists("SELECT 1 FROM memory_meta WHERE key = ?1", kInitialSyncKey);
  });
}

Status record_initial_sync(Database& memory) {
  return memory.with([](Connection& c) -> Status {
    auto written =
        c.execute("INSERT OR REPLACE INTO memory_meta (key, value) VALUES (?1, datetime('now'))",
                  kInitialSyncKey);
    // Success carries a row count, which Status has no place for.
    if (!written) return fail(written.error());
    return {};
  });
}

}  // namespace orv::db
