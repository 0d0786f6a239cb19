// Schema probes: fixed presence and count queries.
#include "db/probes.h"

#include "db/database.h"

namespace orv::db {

namespace {

// Answers questions about the schema and a few row counts with fixed SQL. Functions that take a
// Database go through its with call, while those that take a Connection run directly on it and so
// suit code that already holds one. Presence probes return a plain bool, and count probes return a
// Result that keeps the error.
bool present_locked(Database& db, std::string_view sql) {
  return db.with([sql](Connection& c) { return probe_present(c, sql); });
}

}  // namespace

// A failed query gives false, the same as an absent object; use a count probe where the two must
// be told apart.
bool probe_present(Connection& c, std::string_view sql) {
  auto row = c.query_exists(sql);
  return row && *row;
}

Result<std::int64_t> probe_count(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A bare COUNT(*) yields one row even when nothing matches, so this covers other SQL passed in.
  if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
  return st->column_int(0);
}

bool has_turn_replays_rubric_column(Database& db) {
  return present_locked(db, "SELECT 1 FROM pragma_table_info('turn_replays') WHERE name = 'rubric'");
}

bool has_turn_replays_table(Database& db) {
  return present_locked(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='turn_replays'");
}

bool has_loop_findings_table(Database& db) {
  return present_locked(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='loop_findings'");
}

bool has_loop_watches_table(Database& db) {
  return present_locked(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='loop_watches'");
}

bool has_scheduled_tasks_timezone_column(Database& db) {
  return present_locked(db, "SELECT 1 FROM pragma_table_info('scheduled_tasks') WHERE name = 'timezone'");
}

bool has_circle_members_table(Database& db) {
  return present_locked(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='circle_members'");
}

bool has_circle_receipts_table(Database& db) {
  return present_locked(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='circle_receipts'");
}

Result<std::int64_t> count_brand_connector_rows(Database& db) {
  return db.with([](Connection& c) {
    return probe_count(
        c, "SELECT COUNT(*) FROM mcp_servers WHERE name IN ('nhtsa', 'noaa', 'demo-booking', 'demo-secure-link')");
  });
}

// Gives 0 or 1, since a table name occurs once in the schema.
Result<std::int64_t> count_circle_receipts_table(Connection& c) {
  return probe_count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='circle_receipts'");
}

// A result of 0 means that the column or the whole scheduled_task_runs table is absent.
Result<std::int64_t> count_lateness_graded_column(Connection& c) {
  return probe_count(c, "SELECT COUNT(*) FROM pragma_table_info('scheduled_task_runs') WHERE name='lateness_graded'");
}

bool has_memory_chunks_project_id_column(Connection& c) {
  return probe_present(c, "SELECT 1 FROM pragma_table_info('memory_chunks') WHERE name = 'project_id'");
}

bool has_memory_sources_source_url_column(Connection& c) {
  return probe_present(c, "SELECT 1 FROM pragma_table_info('memory_sources') WHERE name = 'source_url'");
}

bool has_memory_chunk_keys_table(Connection& c) {
  return probe_present(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'memory_chunk_keys'");
}

}  // namespace orv::db
