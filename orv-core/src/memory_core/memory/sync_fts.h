// Health of the chunks' full-text index `memory_fts` and its repair. A
// broken index breaks every keyword search and, through the triggers that
// feed it, every write to memory_chunks; a missing trigger lets the index
// fall behind its rows. The memory sync probes both before each pass and
// repairs when the probe fails.
//
// The repair never edits the schema by hand: it drops and recreates the
// table and its triggers and rebuilds the index from memory_chunks, all in
// one transaction, so the file ends either repaired or exactly as it was.
#pragma once

#include "db/sqlite_names.h"

namespace orv::db {
class Database;
}

namespace orv::memory::sync {

// Whether "SELECT rowid FROM memory_fts LIMIT 0" prepares and the three
// triggers that feed the index from memory_chunks ("memory_chunks_ai",
// "memory_chunks_ad", "memory_chunks_au") are there. Never fails.
bool fts_healthy(db::Database& db);
bool fts_healthy(db::Connection& c);

// Recreates memory_fts and its three triggers and refills the index, under
// the database lock. Prints the outcome on standard error: "[memory sync]
// FTS repair successful", "[memory sync] FTS repair failed: {error}" (the
// table could not be dropped or recreated; nothing changed), or "[memory
// sync] FTS rebuild after repair failed: {error}" (nothing changed either).
// True when the index was repaired.
bool repair_fts(db::Database& db);

// The sync's start-of-pass step: when the probe fails, prints "[memory sync]
// FTS table unhealthy, repairing..." and repairs. True when it repaired the
// index (a pass that repaired rebuilds the index at its end).
bool repair_fts_if_unhealthy(db::Database& db);

}  // namespace orv::memory::sync
