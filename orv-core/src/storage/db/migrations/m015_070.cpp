// Migrations 15 to 70: the lines they report and the steps their bodies
// share. The bodies are in m015_052.cpp and m053_070.cpp.
#include "db/migrations/migrations.h"

#include <array>
#include <string>

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/m071_090_steps.h"
#include "db/migrations/m091_101.h"
#include "db/migrations/m102_108.h"
#include "db/migrations/m109.h"
#include "db/migrations/script.h"

namespace orv::db {

namespace migration_steps {

namespace {

// Ends the bodies of migrations 15 to 70 and finds the line a migration reports once its
// transaction is committed. A body passes its script, or just its version, to one of three
// endings, and each sends its status through done. On success done looks the line up with
// migration_message and queues it; on failure the status goes back unchanged and nothing is
// queued. migration_message asks the lookups of the later ranges before the table kept here. Two
// further steps settle which failures and absences a migration may pass over, and two functions
// hold CREATE text that several migrations share.
Status done(Status outcome, int version) {
  if (outcome) {
    // An empty line stands both for a silent migration and for an unknown number, and neither
    // queues anything. The view is copied into a string, so the queued text does not depend on the
    // storage behind the view.
    if (auto line = migration_message(version); !line.empty())
      debug_after_commit(std::string(line));
  }
  return outcome;
}

}  // namespace

Status batch_then_version(Connection& c, std::string_view script, int version) {
  // The version row comes second on purpose: when the script fails, the return here leaves the
  // version unrecorded and no line is queued.
  if (auto st = c.execute_batch(script); !st) return st;
  return done(record_version(c, version), version);
}

Status batch_with_version(Connection& c, std::string_view script, int version) {
  // Nothing here looks inside the script. One that lacks its own version row would still succeed
  // and have its line queued, with the version left unrecorded.
  return done(c.execute_batch(script), version);
}

Status version_row(Connection& c, int version) { return done(record_version(c, version), version); }

Status add_column_where_table_exists(Connection& c, std::string_view table, std::string_view column,
                                     std::string_view declaration) {
  auto exists = c.table_exists(table);
  // The result carries two answers: an error means the lookup itself failed and must stop the
  // migration, while a false value just means there is no table to alter.
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  return add_column_if_missing(c, table, column, declaration);
}

Status discard_statement_failure(Connection& c, bool was_in_transaction, const Status& outcome) {
  // The caller must read was_in_transaction before it runs the statement, as the test compares
  // before with after. A failed statement with the transaction still open gives success; true
  // before and false now gives the failure back. With no transaction at the start there was none
  // to lose, so the failure is dropped.
  if (outcome || !was_in_transaction || c.in_transaction()) return {};
  return outcome;
}

}  // namespace migration_steps

namespace {

// One row of the table below. An empty message marks a migration that exists but has no fixed
// line; numbers such as 19 or 47 have no row at all, and callers get the same empty view for both.
struct Entry {
  int version;
  std::string_view message;
};

// The check mark (U+2705 and a blank) opens the lines of the older
// migrations, up to 52. 62, 65 and 66 write lines with counts of their own.
constexpr std::array kMigrations = {
    Entry{15,
          "\u2705 Migration 015: Added server_credentials table for remote MCP server "
          "authentication"},
    Entry{16, "\u2705 Migration 016: Added OAuth support (expires_at field + oauth_configs table)"},
    Entry{17, "\u2705 Migration 017: Added PRM and Dynamic Client Registration support"},
    Entry{18, "\u2705 Migration 018: Set 120s timeout for browser-tools-stdio audit tools"},
    Entry{21, "\u2705 Migration 021: skipped (memory tables live in memory.db)"},
    Entry{22, "\u2705 Migration 022: user_presence table"},
    Entry{23, "\u2705 Migration 023: workspace_bootstrap cache"},
    Entry{24, "\u2705 Migration 024: memory_cache table"},
    Entry{25, "\u2705 Migration 025: QO memory skills intents (qo-presence, qo-soul, qo-context)"},
    Entry{26, "\u2705 Migration 026: scheduled_tasks table for QO Autonomous Scheduler"},
    Entry{27, "\u2705 Migration 027: schedule add intents (qc_schedule_add)"},
    Entry{28, "\u2705 Migration 028: autonomous skill intents"},
    Entry{29,
          "\u2705 Migration 029: scheduler_daily_runs table for the scheduler's daily run limit"},
    Entry{30, "\u2705 Migration 030: autonomous-plan skill intents"},
    Entry{31, "\u2705 Migration 031: self-improve skill intents"},
    Entry{32, ""},
    Entry{33, ""},
    Entry{34, ""},
    Entry{35, ""},
    Entry{36, ""},
    Entry{37, "\u2705 Migration 037: hooks table for orv hook system"},
    Entry{38, "\u2705 Migration 038: archived column on memory_chunks"},
    Entry{39, "\u2705 Migration 039: schedule list intents (ld4_schedule_list)"},
    Entry{40, "\u2705 Migration 040: deep think intent priority above memory"},
    Entry{41, "\u2705 Migration 041: deep think intents inserted (priority 95)"},
    Entry{42, "\u2705 Migration 042: deep think \u2192 deep-thinking skill (priority 96)"},
    Entry{43, "\u2705 Migration 043: cpu/disk priority 90 so cpu+memory+disk run in parallel"},
    Entry{44, "\u2705 Migration 044: ux intent \u2192 open orv-console dashboard in browser"},
    Entry{45, "\u2705 Migration 045: hello / hello world / orv help skill intents"},
    Entry{46, "\u2705 Migration 046: mcp_sessions and mcp_session_calls tables (daemon-owned)"},
    Entry{48, ""},
    Entry{50, ""},
    Entry{51, ""},
    Entry{52, "\u2705 Migration 052: script_jobs / script_registry / mcp_sessions tables"},
    Entry{53, ""},
    Entry{54, ""},
    Entry{55, ""},
    Entry{56, "Migration 056: run_count column on scheduled_tasks"},
    Entry{57, "Migration 057: webhooks table"},
    Entry{58, "Migration 058: depends_on column on scheduled_tasks"},
    Entry{59, "Migration 059: signal_log table for intent signal telemetry"},
    Entry{60, "Migration 060: automations + automation_runs tables"},
    Entry{61, "Migration 061: post_to_chat column on automations"},
    Entry{62, ""},
    Entry{65, ""},
    Entry{66, ""},
    Entry{67, "Migration 067: heal scheduled_tasks + mcp_servers.lifecycle_type"},
    Entry{68,
          "Migration 068: continuity primitive \u2014 tenants/principals/principal_aliases tables"},
    Entry{70, "Migration 070: board_config KV table for orv Board dispatcher"},
};

// Scans from the front and returns the first match, so a repeated version would hide its later
// row. The pointer refers into the constexpr table and stays valid for the whole run; null means
// the number has no row.
const Entry* find(int version) {
  for (const auto& e : kMigrations)
    if (e.version == version) return &e;
  return nullptr;
}

}  // namespace

std::string_view migration_message(int version) {
  // An empty answer means "not mine" as well as "silent", so a silent migration of a later range
  // falls through all four lookups and then misses in find, which gives the same empty result.
  if (auto line = migration_steps::messages_071_090(version); !line.empty()) return line;
  if (auto line = migration_message_091_101(version); !line.empty()) return line;
  if (auto line = migration_message_102_108(version); !line.empty()) return line;
  if (auto line = migration_message_109(version); !line.empty()) return line;
  const Entry* e = find(version);
  return e ? e->message : std::string_view();
}

namespace migration_steps {

// IF NOT EXISTS leaves a table that is already there as it is, so a column added to this text
// would reach new tables only. It lays down 11 columns; run_count and depends_on make the 13 of a
// fully migrated file.
std::string_view scheduled_tasks_schema_sql() {
  return R"sql(CREATE TABLE IF NOT EXISTS scheduled_tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    schedule TEXT NOT NULL,
    schedule_type TEXT NOT NULL DEFAULT 'cron',
    payload_type TEXT NOT NULL DEFAULT 'query',
    payload TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    one_shot INTEGER NOT NULL DEFAULT 0,
    next_run_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    last_run_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_scheduled_tasks_enabled ON scheduled_tasks (enabled);
CREATE INDEX IF NOT EXISTS idx_scheduled_tasks_next_run ON scheduled_tasks (next_run_at);
)sql";
}

// The cascade from mcp_servers works only on connections with foreign keys switched on. Without
// them, whoever deletes a server has to delete its progress rows as well.
std::string_view server_progress_schema_sql() {
  return R"sql(CREATE TABLE IF NOT EXISTS server_progress (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    operation_id TEXT NOT NULL,
    operation_type TEXT,
    progress REAL,
    message TEXT,
    status TEXT DEFAULT 'running',
    started_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_server_progress_server_id ON server_progress (server_id);
CREATE INDEX IF NOT EXISTS idx_server_progress_operation_id ON server_progress (operation_id);
CREATE INDEX IF NOT EXISTS idx_server_progress_status ON server_progress (status);
)sql";
}

}  // namespace migration_steps

}  // namespace orv::db
