// Hand-made core database files for the database tests and the benchmark.
#include "support/core_db_files.h"

#include "db/database.h"

namespace orv::testing {

// The view points at a string literal, so it stays valid for the whole program. Order matters
// inside the script: each table is created before the inserts or the index that use it. The
// highest version row is 109. Server 1, "keep", is the only parent row, so a test row with
// server_id 1 has an owner and one with server_id 2 is an orphan.
std::string_view head_marks_sql() {
  return R"sql(
CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT);
INSERT INTO schema_version (version, applied_at) VALUES (91, ''), (107, ''), (108, ''), (109, '');
CREATE TABLE mcp_servers (id INTEGER PRIMARY KEY, name TEXT UNIQUE, command TEXT, lifecycle_type TEXT,
                          reminder_message TEXT);
INSERT INTO mcp_servers (id, name, command) VALUES (1, 'keep', 'node');
CREATE TABLE scheduled_tasks (id INTEGER PRIMARY KEY, run_count INTEGER, depends_on TEXT);
CREATE TABLE scheduled_task_runs (id INTEGER PRIMARY KEY, lateness_graded INTEGER);
CREATE TABLE turn_replays (id INTEGER PRIMARY KEY, rubric TEXT);
CREATE TABLE loop_findings (id INTEGER PRIMARY KEY);
CREATE TABLE loop_watches (id INTEGER PRIMARY KEY);
CREATE TABLE circles (id INTEGER PRIMARY KEY);
CREATE TABLE circle_members (id INTEGER PRIMARY KEY);
CREATE TABLE circle_receipts (id INTEGER PRIMARY KEY);
CREATE TABLE router_v2_shadow (id INTEGER PRIMARY KEY);
CREATE TABLE memory_fact_groups (id INTEGER PRIMARY KEY, superseded_by TEXT);
CREATE INDEX idx_memory_fact_groups_superseded ON memory_fact_groups(superseded_by) WHERE superseded_by IS NOT NULL;
CREATE TABLE server_credentials (id INTEGER PRIMARY KEY, server_id INTEGER, credential_value TEXT);
CREATE TABLE oauth_configs (id INTEGER PRIMARY KEY, client_secret TEXT);
CREATE TABLE dynamic_oauth_clients (id INTEGER PRIMARY KEY, server_id INTEGER, client_secret TEXT);
CREATE TABLE protected_resource_metadata (server_id INTEGER);
CREATE TABLE intent_embeddings (server_name TEXT);
)sql";
}

// Expects a path without these tables: an existing file is opened, not truncated, and the plain
// CREATE TABLE statements fail on names already there.
bool write_head_marks_file(const std::string& path) {
  auto c = db::Connection::open(path, db::kReadWrite | db::kCreate);
  if (!c) return false;
  // WAL mode is set first, and a failure there skips the script. SQLite keeps that mode in the
  // file, so later connections find it. The script opens no transaction of its own.
  return c->execute_batch("PRAGMA journal_mode = WAL") && c->execute_batch(head_marks_sql());
}

}  // namespace orv::testing
