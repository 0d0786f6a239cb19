// Migrations 15 to 52 of the core file: credential, OAuth, presence,
// workspace, hook, session, embedding and script tables, and the routing
// keywords of that era. The keywords are written with the names of their day
// (server lodestar4, tools ld4_*, skills qo-*); 62, 65 and 66 rename them.
#include "db/migrations/migrations.h"

#include <array>
#include <cstdint>

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

using migration_steps::batch_then_version;
using migration_steps::batch_with_version;
using migration_steps::version_row;

// Takes the core file forward one numbered step per function, each returning its first failure
// that is not deliberately dropped. SQL that writes its own schema_version row goes to
// batch_with_version, SQL without one goes to batch_then_version together with the number, and
// steps without a closing batch end in version_row. Order matters: 16 adds a column to the table
// of 15, 36 takes back what 34 put in, and 52 indexes the session tables of 46. Most routing steps
// share intent_mappings, which has to exist before 25.
Status run_migration_015(Connection& c) {
  // The unique pair allows one credential of each type per server. Value, variable name and header
  // fields are all nullable, so a row may describe where a credential comes from without holding
  // it. The version row is part of the SQL, and the 15 passed below must agree with it.
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS server_credentials (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id INTEGER NOT NULL,
    credential_type TEXT NOT NULL,
    credential_value TEXT,
    env_var_name TEXT,
    header_name TEXT,
    header_format TEXT,
    source TEXT DEFAULT 'database',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE,
    UNIQUE(server_id, credential_type)
);
CREATE INDEX IF NOT EXISTS idx_server_credentials_server_id ON server_credentials (server_id);
CREATE INDEX IF NOT EXISTS idx_server_credentials_type ON server_credentials (credential_type);
CREATE INDEX IF NOT EXISTS idx_server_credentials_env_var ON server_credentials (env_var_name);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (15, CURRENT_TIMESTAMP);
)sql",
                            15);
}

// Needs the table that 15 creates. The new column is nullable, so credentials stored earlier read
// NULL and carry no expiry.
Status run_migration_016(Connection& c) {
  // Probed rather than run blind, so a file that already has the column
  // (version below 16) migrates instead of failing on the ALTER.
  if (auto st = add_column_if_missing(c, "server_credentials", "expires_at", "TEXT"); !st)
    return st;
  // UNIQUE on server_id limits each server to one configuration, so a second plain insert for the
  // same server conflicts. The redirect default is used only when the insert leaves the column
  // out; an explicit NULL is stored as NULL.
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS oauth_configs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id INTEGER NOT NULL UNIQUE,
    authorization_endpoint TEXT,
    token_endpoint TEXT,
    client_id TEXT,
    client_secret TEXT,
    redirect_uri TEXT DEFAULT 'http://localhost:8080/callback',
    scope TEXT,
    provider_name TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (16, CURRENT_TIMESTAMP);
)sql",
                            16);
}

// Both tables hold at most one row per server through UNIQUE(server_id), so renewing a document or
// a client means replacing or updating its row. client_id is required here, though it may be NULL
// in oauth_configs. The version row closes the batch, after both tables.
Status run_migration_017(Connection& c) {
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS protected_resource_metadata (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id INTEGER NOT NULL,
    resource_server TEXT NOT NULL,
    prm_document TEXT NOT NULL,
    expires_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE,
    UNIQUE(server_id)
);
CREATE INDEX IF NOT EXISTS idx_prm_server_id ON protected_resource_metadata (server_id);
CREATE TABLE IF NOT EXISTS dynamic_oauth_clients (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id INTEGER NOT NULL,
    client_id TEXT NOT NULL,
    client_secret TEXT,
    registration_endpoint TEXT,
    expires_at TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE,
    UNIQUE(server_id)
);
CREATE INDEX IF NOT EXISTS idx_dynamic_client_server_id ON dynamic_oauth_clients (server_id);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (17, CURRENT_TIMESTAMP);
)sql",
                            17);
}

// Writes 120 into timeout_seconds, the column that 13 added. The version is recorded whether or
// not a single tool row was changed.
Status run_migration_018(Connection& c) {
  // The audit tools of that server run for minutes; each update may fail
  // on its own without holding the migration back.
  constexpr std::array kAuditTools = {"runSEOAudit",           "runPerformanceAudit",
                                      "runAccessibilityAudit", "runBestPracticesAudit",
                                      "runAuditMode",          "runNextJSAudit"};
  // On a file without that server the subselect yields NULL, and a comparison with NULL is never
  // true. The update then changes zero rows and still counts as success.
  constexpr std::string_view kSql =
      "UPDATE tools SET timeout_seconds = ?1 WHERE server_id = "
      "(SELECT id FROM mcp_servers WHERE name = 'browser-tools-stdio') AND name = ?2";
  // Read once before the loop. Some SQLite errors, a full disk for one, can roll back the whole
  // transaction by themselves, and asking only after the error would not tell whether one had been
  // open at all.
  const bool in_tx = c.in_transaction();
  // outcome is declared inside the loop and so begins each round as success; a failure for one
  // tool does not carry over to the next. An error that the helper does hand back ends the
  // migration before version 18 is written.
  for (const char* tool : kAuditTools) {
    Status outcome;
    if (auto changed = c.execute(kSql, std::int64_t{120}, tool); !changed)
      outcome = fail(changed.error());
    if (auto st = migration_steps::discard_statement_failure(c, in_tx, outcome); !st) return st;
  }
  return version_row(c, 18);
}

// Moves the version on and touches neither schema nor data.
Status run_migration_021(Connection& c) { return version_row(c, 21); }

// user_id is not unique, so a user may have many rows and a reader has to choose by last_active.
// That column gets the current time at insert only; an update must set it.
Status run_migration_022(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS user_presence (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL,
    activity_type TEXT,
    current_directory TEXT,
    git_branch TEXT,
    project_name TEXT,
    last_active DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql",
                            22);
}

// The path is the primary key, so each workspace has one cached row, and writing it again needs a
// replace or an update. last_synced has no default and stays NULL until it is written.
Status run_migration_023(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS workspace_bootstrap (
    workspace_path TEXT PRIMARY KEY,
    content_hash TEXT,
    cached_content TEXT,
    last_synced DATETIME
);
)sql",
                            23);
}

// expires_at is required and has no default, so each writer must work out the expiry itself. The
// table has no trigger to remove rows past that time; readers have to compare it.
Status run_migration_024(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS memory_cache (
    presence_key TEXT PRIMARY KEY,
    memories_json TEXT NOT NULL,
    expires_at DATETIME NOT NULL
);
)sql",
                            24);
}

// Twenty phrases lead to the same tool and differ only in the skill named in tool_parameters,
// which is JSON kept as text. Overlapping phrases such as 'what context' and 'what context is
// loaded' name the same skill, so either match has the same effect.
Status run_migration_025(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('presence', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('what am I working on', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('current project', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('what project', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('show presence', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('workspace context', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-presence"}'),
    ('soul', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('show my soul', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('update SOUL', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('SOUL.md', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('persona', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('my boundaries', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('update preference', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-soul"}'),
    ('qo context', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('what context is loaded', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('what context', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('refresh memory', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('refresh cache', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('loaded context', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}'),
    ('memory cache', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-context"}');
)sql",
                            25);
}

// The SQL comes from a shared function, so an edit there changes what step 26 creates, but only on
// files that have yet to run it.
Status run_migration_026(Connection& c) {
  return batch_then_version(c, migration_steps::scheduled_tasks_schema_sql(), 26);
}

// 27 to 31 were written after the rename of the built-in server, so their
// rows carry the current names and 62 to 66 leave them as they are.
Status run_migration_027(Connection& c) {
  // Five phrasings share one tool at priority 20, twice the 10 of the skill keywords in 25.
  // tool_parameters is not listed, so new rows take that column's default.
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('schedule task', 'orv-core', 'qc_schedule_add', 20),
    ('schedule a task', 'orv-core', 'qc_schedule_add', 20),
    ('add scheduled task', 'orv-core', 'qc_schedule_add', 20),
    ('create schedule', 'orv-core', 'qc_schedule_add', 20),
    ('schedule add', 'orv-core', 'qc_schedule_add', 20);
)sql",
                            27);
}

// Three phrases load the 'autonomous' skill. Migration 30 adds planning phrases for a separate
// skill, so the two sets must keep distinct keywords.
Status run_migration_028(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('autonomous mode', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "autonomous"}'),
    ('work autonomously', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "autonomous"}'),
    ('autonomous continue', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "autonomous"}');
)sql",
                            28);
}

Status run_migration_029(Connection& c) {
  // One row per day: how many scheduled runs the scheduler has started.
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS scheduler_daily_runs (
    run_date TEXT PRIMARY KEY,
    run_count INTEGER NOT NULL DEFAULT 0
);
)sql",
                            29);
}

// 'autonomous plan' shares its first word with the phrases of 28 but names another skill. Both
// sets have priority 10, so priority alone does not separate them.
Status run_migration_030(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('autonomous plan', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "autonomous-plan"}'),
    ('plan autonomously', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "autonomous-plan"}');
)sql",
                            30);
}

// The forms with a space and with a hyphen are separate rows because they are different strings to
// SQLite.
Status run_migration_031(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('self improve', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "self-improve"}'),
    ('self-improve', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "self-improve"}'),
    ('improve yourself', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "self-improve"}');
)sql",
                            31);
}

// Runs the same SQL as the middle batch of migration 4, now under its own number. A file that
// comes up from version 3 passes through it twice, so the text has to stay repeatable.
Status run_migration_032(Connection& c) {
  return batch_then_version(c, migration_steps::server_progress_schema_sql(), 32);
}

// Records the number alone, as 21 does.
Status run_migration_033(Connection& c) { return version_row(c, 33); }

// Moves the screenshot phrases from one browser server to another. The old tool's rows are deleted
// by server and tool, so other phrases for that tool go as well. The bare word 'playwright' gets
// 9, one below the more specific phrases at 10.
Status run_migration_034(Connection& c) {
  return batch_then_version(c, R"sql(
DELETE FROM intent_mappings WHERE server_name = 'browser-tools-stdio' AND tool_name = 'takeScreenshot';
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('screenshot', 'QO-playwright-mcp', 'browser_take_screenshot', 10),
    ('take screenshot', 'QO-playwright-mcp', 'browser_take_screenshot', 10),
    ('take a screenshot', 'QO-playwright-mcp', 'browser_take_screenshot', 10),
    ('playwright screenshot', 'QO-playwright-mcp', 'browser_take_screenshot', 10),
    ('browser screenshot', 'QO-playwright-mcp', 'browser_take_screenshot', 10),
    ('navigate', 'QO-playwright-mcp', 'browser_navigate', 10),
    ('browser navigate', 'QO-playwright-mcp', 'browser_navigate', 10),
    ('playwright', 'QO-playwright-mcp', 'browser_navigate', 9);
)sql",
                            34);
}

// The same delete as in 34, for rows that came back after it. If there are none, it matches
// nothing and version 35 is recorded all the same.
Status run_migration_035(Connection& c) {
  return batch_then_version(c,
                            "DELETE FROM intent_mappings WHERE server_name = "
                            "'browser-tools-stdio' AND tool_name = 'takeScreenshot';",
                            35);
}

// Turns 34 back. The delete covers both Playwright tools, so the navigation keywords and
// 'playwright' go too and get no replacement. Four of the five screenshot phrases return to the
// earlier server; 'playwright screenshot' does not.
Status run_migration_036(Connection& c) {
  return batch_then_version(c, R"sql(
DELETE FROM intent_mappings WHERE server_name = 'QO-playwright-mcp'
    AND tool_name IN ('browser_take_screenshot', 'browser_navigate');
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('screenshot', 'browser-tools-stdio', 'takeScreenshot', 10),
    ('take screenshot', 'browser-tools-stdio', 'takeScreenshot', 10),
    ('take a screenshot', 'browser-tools-stdio', 'takeScreenshot', 10),
    ('browser screenshot', 'browser-tools-stdio', 'takeScreenshot', 10);
)sql",
                            36);
}

// A hook inserted with just a name, an event and a command is enabled at once, with type 'command'
// and priority 0. Names are not unique, so a hook is identified by its id. The indexes that begin
// with event_name suit finding an event's enabled hooks and ordering them by priority.
Status run_migration_037(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS hooks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    event_name TEXT NOT NULL,
    matcher_type TEXT,
    matcher_value TEXT,
    hook_type TEXT NOT NULL DEFAULT 'command',
    hook_command TEXT NOT NULL,
    hook_config TEXT,
    priority INTEGER DEFAULT 0,
    enabled INTEGER DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_hooks_event ON hooks (event_name, enabled);
CREATE INDEX IF NOT EXISTS idx_hooks_matcher ON hooks (matcher_type, matcher_value);
CREATE INDEX IF NOT EXISTS idx_hooks_priority ON hooks (event_name, priority);
)sql",
                            37);
}

// Chunks already stored read 0 in the new column; a NOT NULL column could not be added without
// such a default. Version 38 is recorded with or without the table.
Status run_migration_038(Connection& c) {
  // Memory chunks live in memory.db; a core file has the table only when an
  // older build kept them here, and then it needs the column.
  if (auto st = migration_steps::add_column_where_table_exists(c, "memory_chunks", "archived",
                                                               "INTEGER NOT NULL DEFAULT 0");
      !st)
    return st;
  return version_row(c, 38);
}

// These rows carry the older server and tool names although 27, an earlier step, already has the
// current ones, so they depend on the later renames. Priority 20 puts listing level with adding.
// The spellings with a space and with an underscore are separate keywords.
Status run_migration_039(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('scheduled tasks', 'lodestar4', 'ld4_schedule_list', 20),
    ('scheduled_tasks', 'lodestar4', 'ld4_schedule_list', 20),
    ('schedule list', 'lodestar4', 'ld4_schedule_list', 20),
    ('list scheduled tasks', 'lodestar4', 'ld4_schedule_list', 20),
    ('list scheduled', 'lodestar4', 'ld4_schedule_list', 20);
)sql",
                            39);
}

// Raises each keyword of that tool to 95, whatever it had before. It affects only rows present
// now; 41 gives its new ones 95 itself. With no matching row the step still records 40.
Status run_migration_040(Connection& c) {
  return batch_then_version(
      c,
      "UPDATE intent_mappings SET priority = 95 WHERE server_name = 'orv-enhanced-thinking' "
      "AND tool_name = 'start_thinking_session';",
      40);
}

// Adds five phrases at the level that 40 has just set, so old and new keywords of this tool rank
// alike.
Status run_migration_041(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('deep think', 'orv-enhanced-thinking', 'start_thinking_session', 95),
    ('think deep', 'orv-enhanced-thinking', 'start_thinking_session', 95),
    ('deep research', 'orv-enhanced-thinking', 'start_thinking_session', 95),
    ('analyze deeply', 'orv-enhanced-thinking', 'start_thinking_session', 95),
    ('comprehensive analysis', 'orv-enhanced-thinking', 'start_thinking_session', 95);
)sql",
                            41);
}

// Takes the five phrases of 41 to a skill instead. OR REPLACE removes an older row only where a
// unique key of the table conflicts; where both rows remain, the 96 here stands one above the 95
// there.
Status run_migration_042(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('deep think', 'lodestar4', 'ld4_load_skill', 96, '{"skill_name": "qo-deep-thinking"}'),
    ('think deep', 'lodestar4', 'ld4_load_skill', 96, '{"skill_name": "qo-deep-thinking"}'),
    ('deep research', 'lodestar4', 'ld4_load_skill', 96, '{"skill_name": "qo-deep-thinking"}'),
    ('analyze deeply', 'lodestar4', 'ld4_load_skill', 96, '{"skill_name": "qo-deep-thinking"}'),
    ('comprehensive analysis', 'lodestar4', 'ld4_load_skill', 96, '{"skill_name": "qo-deep-thinking"}');
)sql",
                            42);
}

// Sets 90 on the keywords of two monitoring tools, below the 95 and 96 of the thinking phrases.
// The memory tool is not in the list; 48 writes its keyword with the same 90.
Status run_migration_043(Connection& c) {
  return batch_then_version(
      c,
      "UPDATE intent_mappings SET priority = 90 WHERE server_name = 'mcp-monitor' "
      "AND tool_name IN ('get_cpu_info', 'get_disk_info');",
      43);
}

// The entire command is stored in the JSON, so the keyword takes no input of its own. A change of
// port means a new migration, since files past 44 do not run this one again.
Status run_migration_044(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('ux', 'lodestar4', 'ld4_workspace_run_command', 10, '{"command": "open http://localhost:8765/"}');
)sql",
                            44);
}

// Nine phrases open the same skill. 'hello' has 15 and the other eight have 10, so the single word
// ranks above the longer phrases.
Status run_migration_045(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
    ('hello', 'lodestar4', 'ld4_load_skill', 15, '{"skill_name": "qo-hello"}'),
    ('hi qo', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('what is qo', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('how does qo work', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('help me get started', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('setup qo', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('qo help', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('qo guide', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}'),
    ('help center', 'lodestar4', 'ld4_load_skill', 10, '{"skill_name": "qo-hello"}');
)sql",
                            45);
}

namespace {

// Shared by 46 and 52 so that both declare the same columns. A column added here would reach only
// files without the table, because IF NOT EXISTS skips an existing one whatever its shape.
// expires_at has no default and is NULL unless the writer sets it.
constexpr std::string_view kSessionsTableSql = R"sql(
CREATE TABLE IF NOT EXISTS mcp_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT UNIQUE NOT NULL,
    server_name TEXT NOT NULL,
    server_command TEXT NOT NULL,
    server_args TEXT,
    working_directory TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_used_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMP,
    metadata TEXT,
    pid INTEGER,
    port INTEGER
);
)sql";

}  // namespace

// The sessions table goes first, as the second batch starts with indexes on it. If that table
// cannot be created, neither the calls table nor version 46 is written.
Status run_migration_046(Connection& c) {
  if (auto st = c.execute_batch(kSessionsTableSql); !st) return st;
  // session_id in the calls table is a plain column with no foreign key, so a call can be stored
  // for a session that has no row, and deleting a session leaves its calls behind.
  return batch_then_version(c, R"sql(
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_server ON mcp_sessions (server_name);
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_status ON mcp_sessions (status);
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_expires ON mcp_sessions (expires_at);
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_session_id ON mcp_sessions (session_id);
CREATE TABLE IF NOT EXISTS mcp_session_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    arguments TEXT,
    response_status TEXT,
    duration_ms INTEGER,
    error_message TEXT,
    called_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_session_calls_session ON mcp_session_calls (session_id);
CREATE INDEX IF NOT EXISTS idx_session_calls_tool ON mcp_session_calls (tool_name);
)sql",
                            46);
}

// The single word 'memory' gets the 90 that 43 gave the other monitoring tools, above the 10 of
// 'memory cache' and 'refresh memory' from 25.
Status run_migration_048(Connection& c) {
  return batch_then_version(
      c,
      "INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) "
      "VALUES ('memory', 'mcp-monitor', 'get_memory_info', 90);",
      48);
}

// Rows refer to a server by name, so mcp_servers.name must be unique for SQLite to accept it as a
// foreign key parent. No unique key covers the source text, so embedding the same text again adds
// a second row unless the writer deletes the first. The BLOB must be present, but no column states
// its length or format.
Status run_migration_050(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS intent_embeddings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_name TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    source_type TEXT NOT NULL,
    source_text TEXT NOT NULL,
    embedding BLOB NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_name) REFERENCES mcp_servers (name) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_intent_embeddings_server ON intent_embeddings (server_name);
CREATE INDEX IF NOT EXISTS idx_intent_embeddings_tool ON intent_embeddings (server_name, tool_name);
)sql",
                            50);
}

// The updates come first and change only the tool name, so priority and parameters of those three
// rows survive, which a replace would not ensure. Each names keyword and server, leaving the same
// phrase on another server alone. The fourteen inserts then add phrases, often two for one tool:
// 'new tab' and 'open new tab' both lead to new_page.
Status run_migration_051(Connection& c) {
  return batch_then_version(c, R"sql(
UPDATE intent_mappings SET tool_name = 'list_console_messages'
    WHERE keyword = 'page console' AND server_name = 'chrome-devtools';
UPDATE intent_mappings SET tool_name = 'list_network_requests'
    WHERE keyword = 'browser network' AND server_name = 'chrome-devtools';
UPDATE intent_mappings SET tool_name = 'performance_start_trace'
    WHERE keyword = 'browser performance' AND server_name = 'chrome-devtools';
INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('new tab', 'chrome-devtools', 'new_page', 10),
    ('open new tab', 'chrome-devtools', 'new_page', 10),
    ('list pages', 'chrome-devtools', 'list_pages', 10),
    ('list tabs', 'chrome-devtools', 'list_pages', 10),
    ('select page', 'chrome-devtools', 'select_page', 10),
    ('select tab', 'chrome-devtools', 'select_page', 10),
    ('close tab', 'chrome-devtools', 'close_page', 10),
    ('close page', 'chrome-devtools', 'close_page', 10),
    ('console messages', 'chrome-devtools', 'list_console_messages', 10),
    ('browser console', 'chrome-devtools', 'list_console_messages', 10),
    ('network requests', 'chrome-devtools', 'list_network_requests', 10),
    ('emulate mobile', 'chrome-devtools', 'emulate', 10),
    ('resize window', 'chrome-devtools', 'resize_page', 10),
    ('upload file', 'chrome-devtools', 'upload_file', 10);
)sql",
                            51);
}

// Goes in three batches: script tables, sessions table, then calls table and indexes. Version 52
// follows the last, so a failure in an earlier batch leaves it unrecorded.
Status run_migration_052(Connection& c) {
  // Jobs and keywords point at a script by the pair of server and script name, which works because
  // the registry declares that pair UNIQUE. With enforcement on and no cascade, a script cannot be
  // deleted while a job or keyword refers to it. A keyword is unique by itself, so it leads to one
  // script across all servers.
  if (auto st = c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS script_registry (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_name TEXT NOT NULL,
    script_name TEXT NOT NULL,
    command TEXT NOT NULL,
    working_directory TEXT NOT NULL,
    description TEXT,
    parameters TEXT,
    auto_discovered BOOLEAN DEFAULT 0,
    background_execution BOOLEAN DEFAULT 0,
    estimated_duration INTEGER,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(server_name, script_name)
);
CREATE TABLE IF NOT EXISTS script_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id TEXT UNIQUE NOT NULL,
    server_name TEXT NOT NULL,
    script_name TEXT NOT NULL,
    command TEXT NOT NULL,
    working_directory TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'running',
    pid INTEGER,
    started_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    completed_at TIMESTAMP,
    exit_code INTEGER,
    output_file TEXT,
    error_file TEXT,
    progress TEXT,
    FOREIGN KEY (server_name, script_name) REFERENCES script_registry (server_name, script_name)
);
CREATE TABLE IF NOT EXISTS script_intent_metadata (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    keyword TEXT UNIQUE NOT NULL,
    target_server TEXT NOT NULL,
    target_script TEXT NOT NULL,
    priority INTEGER DEFAULT 10,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (target_server, target_script) REFERENCES script_registry (server_name, script_name)
);
)sql");
      !st)
    return st;
  // The session tables again, as this script has always carried them; 46
  // has created them by now, so these are no-ops and the calls table keeps
  // the shape of 46 (no foreign key to the sessions).
  if (auto st = c.execute_batch(kSessionsTableSql); !st) return st;
  // Although the table statement is skipped on a file that has run 46, the index statements still
  // count: the one on server and status and those on response_status and called_at are new here.
  // They use columns that the tables of 46 already have, so they fit either shape of the calls
  // table.
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS mcp_session_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    arguments TEXT,
    response_status TEXT,
    duration_ms INTEGER,
    error_message TEXT,
    called_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (session_id) REFERENCES mcp_sessions (session_id)
);
CREATE INDEX IF NOT EXISTS idx_script_registry_server ON script_registry (server_name);
CREATE INDEX IF NOT EXISTS idx_script_registry_name ON script_registry (script_name);
CREATE INDEX IF NOT EXISTS idx_script_registry_server_name ON script_registry (server_name, script_name);
CREATE INDEX IF NOT EXISTS idx_script_jobs_job_id ON script_jobs (job_id);
CREATE INDEX IF NOT EXISTS idx_script_jobs_status ON script_jobs (status);
CREATE INDEX IF NOT EXISTS idx_script_jobs_server_script ON script_jobs (server_name, script_name);
CREATE INDEX IF NOT EXISTS idx_script_jobs_started ON script_jobs (started_at);
CREATE INDEX IF NOT EXISTS idx_script_intent_keyword ON script_intent_metadata (keyword);
CREATE INDEX IF NOT EXISTS idx_script_intent_target ON script_intent_metadata (target_server, target_script);
CREATE INDEX IF NOT EXISTS idx_mcp_sessions_server_status ON mcp_sessions (server_name, status);
CREATE INDEX IF NOT EXISTS idx_session_calls_status ON mcp_session_calls (response_status);
CREATE INDEX IF NOT EXISTS idx_session_calls_called_at ON mcp_session_calls (called_at);
)sql",
                            52);
}

}  // namespace orv::db
