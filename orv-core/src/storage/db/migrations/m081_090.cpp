// Migrations 81 to 90 of the core file: the audit ledger and rate limits of
// attached MCP clients, the shipped servers registered or switched off,
// outcomes of scheduled runs, retrieval receipts and their context lanes,
// live agent sessions, credential renewal health and the turn event log.
#include "db/migrations/migrations.h"

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

using migration_steps::add_column_where_table_exists;
using migration_steps::batch_then_version;
using migration_steps::version_row;

Status run_migration_081(Connection& c) {
  // The salt is made once per install by SQLite's own random source; OR
  // IGNORE keeps an existing one, and the CHECK keeps a second from appearing.
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS mcp_egress_audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_id TEXT NOT NULL,
    label TEXT,
    transport TEXT NOT NULL,
    profile TEXT NOT NULL,
    vault TEXT NOT NULL,
    tool TEXT NOT NULL,
    outcome TEXT NOT NULL,
    args_digest TEXT,
    arg_bytes INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER,
    at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_mcp_audit_at ON mcp_egress_audit (at DESC);
CREATE INDEX IF NOT EXISTS idx_mcp_audit_client ON mcp_egress_audit (client_id, at DESC);
CREATE INDEX IF NOT EXISTS idx_mcp_audit_outcome ON mcp_egress_audit (outcome, at DESC);
CREATE TABLE IF NOT EXISTS mcp_audit_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    arg_salt TEXT NOT NULL
);
INSERT OR IGNORE INTO mcp_audit_meta (id, arg_salt) VALUES (1, lower(hex(randomblob(32))));
)sql",
                            81);
}

Status run_migration_082(Connection& c) {
  if (auto st =
          add_column_where_table_exists(c, "mcp_clients", "rate_limit_per_min", "INTEGER");
      !st)
    return st;
  return version_row(c, 82);
}

Status run_migration_083(Connection& c) {
  // OR IGNORE on the unique name: a row an install has (or someone patched)
  // stays as it is. The OAuth wrappers come switched off until set up.
  return batch_then_version(c, R"sql(
INSERT OR IGNORE INTO mcp_servers
    (name, command, args, connection_type, lifecycle_type, session_config, active, description)
VALUES
    ('orv-board', 'node', '["MCP-servers/orv-board/dist/index.js"]', 'stdio', 'ephemeral',
     '{"requires_session": false}', 1,
     'Multi-agent task board. board_* tools are gated on the ORV_BOARD_TASK env var, so they are exposed only inside a dispatcher-spawned worker, never in normal chat.'),
    ('orv-memory', 'node', '["MCP-servers/orv-memory/index.js"]', 'stdio', 'ephemeral',
     '{"requires_session": false}', 1,
     'orv memory access for external MCP clients (IDEs). Entry point is index.js at the server root, not dist/index.js.');
INSERT OR IGNORE INTO mcp_servers
    (name, command, args, connection_type, lifecycle_type, session_config, active, description)
VALUES
    ('gmail', 'node', '["MCP-servers/gmail/launcher.js"]', 'stdio', 'ephemeral',
     '{"requires_session": false}', 0,
     'Gmail MCP wrapper. Requires OAuth setup before activation.'),
    ('ms365', 'node', '["MCP-servers/ms365/launcher.js"]', 'stdio', 'ephemeral',
     '{"requires_session": false}', 0,
     'Microsoft 365 MCP wrapper (@softeria/ms-365-mcp-server). Requires OAuth setup before activation.');
)sql",
                            83);
}

// 84 and 85 switch the servers off whatever their state: their credentials
// live outside this file, so nothing here tells a never-touched row from one
// the person set up, and a person who had one working switches it on again
// with the key still in place.
Status run_migration_084(Connection& c) {
  return batch_then_version(c, "UPDATE mcp_servers SET active = 0 WHERE name IN ('dalle', 'uml-mcp');",
                            84);
}

Status run_migration_085(Connection& c) {
  return batch_then_version(c, "UPDATE mcp_servers SET active = 0 WHERE name = 'slack';", 85);
}

Status run_migration_086(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS scheduled_task_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL,
    task_name TEXT NOT NULL,
    scheduled_for TEXT,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    status TEXT NOT NULL,
    reason TEXT,
    output_chars INTEGER,
    delivered_to TEXT,
    delivery_ok INTEGER,
    lateness_s INTEGER,
    meta TEXT
);
CREATE INDEX IF NOT EXISTS idx_str_task ON scheduled_task_runs (task_id, started_at);
CREATE INDEX IF NOT EXISTS idx_str_status ON scheduled_task_runs (status, started_at);
CREATE TABLE IF NOT EXISTS turn_receipts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id TEXT NOT NULL,
    turn_id TEXT,
    at TEXT NOT NULL,
    memories_used INTEGER NOT NULL DEFAULT 0,
    memory_ids TEXT,
    degraded TEXT
);
CREATE INDEX IF NOT EXISTS idx_turn_receipts_conv ON turn_receipts (conversation_id, at);
)sql",
                            86);
}

Status run_migration_087(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS agent_sessions (
    session_key TEXT PRIMARY KEY,
    host TEXT NOT NULL DEFAULT 'unknown',
    cwd TEXT,
    branch TEXT,
    touched TEXT,
    turns INTEGER NOT NULL DEFAULT 0,
    first_seen TEXT NOT NULL DEFAULT (datetime('now')),
    last_seen TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_agent_sessions_live ON agent_sessions (last_seen DESC, cwd);
)sql",
                            87);
}

Status run_migration_088(Connection& c) {
  if (auto st = add_column_where_table_exists(c, "turn_receipts", "lanes", "TEXT"); !st) return st;
  return version_row(c, 88);
}

Status run_migration_089(Connection& c) {
  // Each column probed on its own, so a file that gained only the first
  // (an older build added them outside a transaction) gains the second.
  if (auto st = add_column_where_table_exists(c, "server_credentials", "refresh_failures",
                                              "INTEGER NOT NULL DEFAULT 0");
      !st)
    return st;
  if (auto st =
          add_column_where_table_exists(c, "server_credentials", "refresh_last_error", "TEXT");
      !st)
    return st;
  return version_row(c, 89);
}

Status run_migration_090(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS turn_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    turn_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    lane TEXT,
    trust TEXT,
    provider TEXT,
    chars INTEGER NOT NULL DEFAULT 0,
    ms INTEGER,
    content_hash TEXT NOT NULL,
    payload TEXT,
    payload_ref TEXT,
    meta TEXT,
    source TEXT NOT NULL DEFAULT 'gateway',
    UNIQUE (turn_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_turn_events_turn ON turn_events (turn_id, seq);
CREATE INDEX IF NOT EXISTS idx_turn_events_conv ON turn_events (conversation_id, id);
CREATE INDEX IF NOT EXISTS idx_turn_events_at ON turn_events (at);
CREATE TABLE IF NOT EXISTS turn_event_blobs (
    ref TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    chars INTEGER NOT NULL,
    payload TEXT,
    first_seen TEXT NOT NULL
);
)sql",
                            90);
}

}  // namespace orv::db
