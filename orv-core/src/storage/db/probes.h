// Fixed questions schema code asks before it repairs: is a table or column
// there, and how many of a set of rows or objects exist.
//
// Presence probes answer true when their query yields a row; a failed query
// reads as absent, so they never fail. Count probes answer COUNT(*) or pass
// the database error on. Probes on a `Database` take its lock for their one
// query; probes on a `Connection` run under a lock the caller already holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

class Database;

// The two shapes every probe below is built from.
bool probe_present(Connection& c, std::string_view sql);
Result<std::int64_t> probe_count(Connection& c, std::string_view sql);

// Asked by the migration runner before the late migrations it may repeat.
bool has_turn_replays_rubric_column(Database& db);
bool has_turn_replays_table(Database& db);
bool has_loop_findings_table(Database& db);
bool has_loop_watches_table(Database& db);
bool has_scheduled_tasks_timezone_column(Database& db);
bool has_circle_members_table(Database& db);
bool has_circle_receipts_table(Database& db);
// Rows of the four brand connector servers (nhtsa, noaa, demo-booking,
// demo-secure-link).
Result<std::int64_t> count_brand_connector_rows(Database& db);

// Asked by the core file's currency check (0 means not current).
Result<std::int64_t> count_circle_receipts_table(Connection& c);
Result<std::int64_t> count_lateness_graded_column(Connection& c);

// Asked by the memory schema.
bool has_memory_chunks_project_id_column(Connection& c);
bool has_memory_sources_source_url_column(Connection& c);
bool has_memory_chunk_keys_table(Connection& c);

}  // namespace orv::db
