// Migrations 3 to 14 of the core file: server transports and health, the MCP
// capability tables, the intent vocabulary, parameter cache and rules,
// conversation recording, work logs and id mappings. Each runs inside the
// runner's transaction; every added column goes through the column probe,
// so a file that already has some of these objects migrates all the same.
#include "db/migrations/migrations.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

namespace {

// The migration's DEBUG line, shown once its transaction commits.
Status done(std::string_view message) {
  // The escape is the check mark U+2705. Success is the only result, so a migration can end in
  // `return done(...)` once its last step that can fail has passed.
  debug_after_commit(fmt::format("\u2705 {}", message));
  return {};
}

// Adds the columns in list order and stops at the first failure, whose Status goes back to the
// caller. Columns added before that point are not taken back here; undoing them is left to the
// surrounding transaction.
Status add_columns(Connection& c, std::string_view table,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> columns) {
  for (const auto& [column, declaration] : columns) {
    if (auto st = add_column_if_missing(c, table, column, declaration); !st) return st;
  }
  return {};
}

// The table has to exist before row 3 goes in, and the version writes of the later migrations rely
// on it too. OR REPLACE makes a second run delete the old row 3 and insert a new one, so
// applied_at moves to the new time instead of the primary key raising an error.
constexpr std::string_view kSchemaVersionTable = R"(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
INSERT OR REPLACE INTO schema_version (version) VALUES (3);
)";

// First part of migration 4, with no version row because the step is not complete yet. The
// cascades from mcp_servers work only on a connection that has foreign key enforcement on, which
// SQLite sets per connection. BOOLEAN is no storage class in SQLite: the column gets NUMERIC
// affinity and DEFAULT true stores the integer 1.
constexpr std::string_view kCapabilityTables = R"(
CREATE TABLE IF NOT EXISTS server_roots (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    uri TEXT NOT NULL,
    name TEXT,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_server_roots_server_id ON server_roots (server_id);

CREATE TABLE IF NOT EXISTS server_sampling (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    sampling_type TEXT NOT NULL,
    configuration TEXT,
    enabled BOOLEAN DEFAULT true,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_server_sampling_server_id ON server_sampling (server_id);

CREATE TABLE IF NOT EXISTS server_notifications (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    notification_type TEXT NOT NULL,
    enabled BOOLEAN DEFAULT true,
    handler_config TEXT,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_server_notifications_server_id ON server_notifications (server_id);

)";

// Migration 4 goes on after server_progress (migration_steps::server_progress_schema_sql).
constexpr std::string_view kCapabilityTablesAfterProgress = R"(
CREATE TABLE IF NOT EXISTS user_approvals (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    operation_type TEXT NOT NULL,
    operation_details TEXT,
    user_decision TEXT NOT NULL,
    user_comment TEXT,
    auto_approved BOOLEAN DEFAULT false,
    requested_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    decided_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_user_approvals_server_id ON user_approvals (server_id);
CREATE INDEX IF NOT EXISTS idx_user_approvals_operation_type ON user_approvals (operation_type);
CREATE INDEX IF NOT EXISTS idx_user_approvals_decision ON user_approvals (user_decision);

CREATE TABLE IF NOT EXISTS server_auto_approvals (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    operation_type TEXT NOT NULL,
    policy TEXT NOT NULL DEFAULT 'manual',
    conditions TEXT,
    enabled BOOLEAN DEFAULT true,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id) ON DELETE CASCADE,
    UNIQUE(server_id, operation_type)
);
CREATE INDEX IF NOT EXISTS idx_server_auto_approvals_server_id ON server_auto_approvals (server_id);
CREATE INDEX IF NOT EXISTS idx_server_auto_approvals_operation_type ON server_auto_approvals (operation_type);
CREATE INDEX IF NOT EXISTS idx_server_auto_approvals_policy ON server_auto_approvals (policy);

INSERT OR REPLACE INTO schema_version (version) VALUES (4);
)";

// INSERT OR IGNORE: an intent the person already has keeps its own row.
constexpr std::string_view kIntents = R"(
CREATE TABLE IF NOT EXISTS intents (
    id INTEGER PRIMARY KEY,
    name TEXT UNIQUE NOT NULL,
    description TEXT,
    category TEXT,
    keywords TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_intents_name ON intents (name);
CREATE INDEX IF NOT EXISTS idx_intents_category ON intents (category);
CREATE INDEX IF NOT EXISTS idx_tools_required_intents ON tools (required_intents);

INSERT OR IGNORE INTO intents (name, description, category, keywords) VALUES
    ('codebase_analysis', 'Analyze code structure, patterns, and quality', 'analysis', 'analyze,code,codebase,review,structure,pattern,quality'),
    ('code_review', 'Review code for issues, bugs, and improvements', 'analysis', 'review,code,bug,issue,improve,quality'),
    ('debug', 'Debug code issues and find problems', 'analysis', 'debug,error,issue,problem,fix,trace'),
    ('optimization', 'Optimize code performance and efficiency', 'analysis', 'optimize,performance,speed,efficiency,improve'),
    ('system_performance', 'Monitor and analyze system performance', 'monitoring', 'performance,system,cpu,memory,disk,monitor'),
    ('monitoring', 'Monitor system resources and health', 'monitoring', 'monitor,watch,track,health,status,resource'),
    ('conversation_management', 'Manage conversation sessions and context', 'context', 'conversation,session,context,chat,message'),
    ('context_setup', 'Set up and initialize context', 'context', 'context,setup,initialize,create,start'),
    ('filesystem_scan', 'Scan and explore filesystem', 'filesystem', 'file,filesystem,scan,explore,directory,folder'),
    ('file_operations', 'Read, write, and manipulate files', 'filesystem', 'file,read,write,edit,content,text');

-- Intents of the tools known when the vocabulary arrived, on every server.
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_cpu_info';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_disk_info';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_host_info';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_memory_info';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_network_info';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_performance_status';
UPDATE tools SET required_intents = 'system_performance,monitoring' WHERE name = 'get_system_status';
UPDATE tools SET required_intents = 'system_performance,monitoring,debug' WHERE name = 'get_process_info';
UPDATE tools SET required_intents = 'codebase_analysis,code_review,debug,optimization' WHERE name = 'analyze_codebase';
UPDATE tools SET required_intents = 'codebase_analysis,context_setup' WHERE name = 'auto_learn_if_needed';
UPDATE tools SET required_intents = 'codebase_analysis,context_setup' WHERE name = 'contribute_insights';
UPDATE tools SET required_intents = 'codebase_analysis,context_setup' WHERE name = 'learn_codebase_intelligence';
UPDATE tools SET required_intents = 'codebase_analysis,code_review' WHERE name = 'generate_documentation';
UPDATE tools SET required_intents = 'codebase_analysis,code_review' WHERE name = 'get_semantic_insights';
UPDATE tools SET required_intents = 'codebase_analysis' WHERE name = 'get_developer_profile';
UPDATE tools SET required_intents = 'filesystem_scan,codebase_analysis' WHERE name = 'get_file_content';
UPDATE tools SET required_intents = 'filesystem_scan,codebase_analysis' WHERE name = 'get_project_structure';
UPDATE tools SET required_intents = 'monitoring,codebase_analysis' WHERE name = 'get_intelligence_metrics';
UPDATE tools SET required_intents = 'monitoring,codebase_analysis' WHERE name = 'get_learning_status';
UPDATE tools SET required_intents = 'codebase_analysis,optimization' WHERE name = 'get_pattern_recommendations';
)";

// The pair of signature and hash is the key: ('a', 'h1') and ('a', 'h2') stand side by side, while
// a second ('a', 'h1') conflicts. A row inserted without a count starts at 1, so the insert itself
// counts as a success. Version 7 is written with OR IGNORE, so an existing row keeps its first
// applied_at.
constexpr std::string_view kParameterCache = R"(
CREATE TABLE IF NOT EXISTS parameter_cache (
    id INTEGER PRIMARY KEY,
    tool_signature TEXT NOT NULL,
    query_hash TEXT NOT NULL,
    parameters TEXT NOT NULL,
    success_count INTEGER DEFAULT 1,
    last_used DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(tool_signature, query_hash)
);
CREATE INDEX IF NOT EXISTS idx_parameter_cache_lookup ON parameter_cache (tool_signature, query_hash);
INSERT OR IGNORE INTO schema_version (version) VALUES (7);
)";

// Entries hang on sessions, and tool executions and context on entries, through the text ids
// rather than the integer ones; those ids are UNIQUE because SQLite demands that of a foreign
// key's parent. There is no cascade, so with enforcement on, children must be deleted before their
// parent. SQLite cannot alter a CHECK in place, so a new allowed value means rebuilding the table.
// The version goes in as the text '8' in the metadata table, the one get_metadata reads, and not
// as a row of schema_version.
constexpr std::string_view kConversations = R"(
CREATE TABLE IF NOT EXISTS conversation_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT UNIQUE NOT NULL,
    start_time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    end_time DATETIME,
    user_id TEXT,
    session_type TEXT NOT NULL CHECK (session_type IN ('qo_command', 'direct_call', 'mcp_integration', 'debugging', 'testing')),
    total_interactions INTEGER DEFAULT 0,
    total_execution_time_ms INTEGER DEFAULT 0,
    metadata TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS conversation_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry_id TEXT UNIQUE NOT NULL,
    session_id TEXT NOT NULL,
    timestamp DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    interaction_type TEXT NOT NULL CHECK (interaction_type IN ('qo_command', 'direct_tool_call', 'intelligent_query', 'system_command', 'error_recovery')),
    user_query TEXT NOT NULL,
    ai_response TEXT,
    execution_time_ms INTEGER NOT NULL,
    context_snapshot TEXT,
    privacy_mode TEXT DEFAULT 'full' CHECK (privacy_mode IN ('full', 'sanitized', 'aggregated', 'none')),
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (session_id) REFERENCES conversation_sessions (session_id)
);

CREATE TABLE IF NOT EXISTS conversation_tool_executions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry_id TEXT NOT NULL,
    server_name TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    parameters TEXT,
    result TEXT,
    execution_time_ms INTEGER NOT NULL,
    success BOOLEAN NOT NULL,
    error_message TEXT,
    parameter_rule_used TEXT,
    execution_order INTEGER NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (entry_id) REFERENCES conversation_entries (entry_id)
);

CREATE TABLE IF NOT EXISTS conversation_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    metric_type TEXT NOT NULL CHECK (metric_type IN ('performance', 'quality', 'usage', 'error')),
    metric_name TEXT NOT NULL,
    metric_value REAL NOT NULL,
    metric_unit TEXT,
    calculated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (session_id) REFERENCES conversation_sessions (session_id)
);

CREATE TABLE IF NOT EXISTS conversation_context (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry_id TEXT NOT NULL,
    context_type TEXT NOT NULL CHECK (context_type IN ('query_analysis', 'intent_detection', 'parameter_generation', 'tool_selection', 'performance')),
    context_data TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (entry_id) REFERENCES conversation_entries (entry_id)
);

CREATE INDEX IF NOT EXISTS idx_conversation_sessions_start_time ON conversation_sessions (start_time);
CREATE INDEX IF NOT EXISTS idx_conversation_sessions_user_id ON conversation_sessions (user_id);
CREATE INDEX IF NOT EXISTS idx_conversation_entries_session_id ON conversation_entries (session_id);
CREATE INDEX IF NOT EXISTS idx_conversation_entries_timestamp ON conversation_entries (timestamp);
CREATE INDEX IF NOT EXISTS idx_conversation_tool_executions_entry_id ON conversation_tool_executions (entry_id);
CREATE INDEX IF NOT EXISTS idx_conversation_tool_executions_server_tool ON conversation_tool_executions (server_name, tool_name);
CREATE INDEX IF NOT EXISTS idx_conversation_metrics_session_id ON conversation_metrics (session_id);
CREATE INDEX IF NOT EXISTS idx_conversation_context_entry_id ON conversation_context (entry_id);

CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
INSERT OR REPLACE INTO metadata (key, value) VALUES ('schema_version', '8');
)";

// Two unique keys hold at once: one rule per signature and one per server and tool. An OR REPLACE
// into this table can therefore remove two rows: with (s, a, sig1) and (s, b, sig2) stored,
// replacing with (s, a, sig2) conflicts with both and leaves one row. Here success_count starts at
// 0, unlike the 1 of parameter_cache.
constexpr std::string_view kParameterRules = R"(
CREATE TABLE IF NOT EXISTS parameter_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_name TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    tool_signature TEXT NOT NULL UNIQUE,
    required_fields TEXT NOT NULL,
    field_generators TEXT NOT NULL,
    patterns TEXT NOT NULL,
    success_count INTEGER DEFAULT 0,
    last_used TIMESTAMP,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(server_name, tool_name)
);
CREATE INDEX IF NOT EXISTS idx_parameter_rules_server ON parameter_rules (server_name);
CREATE INDEX IF NOT EXISTS idx_parameter_rules_signature ON parameter_rules (tool_signature);
CREATE INDEX IF NOT EXISTS idx_parameter_rules_server_tool ON parameter_rules (server_name, tool_name);
INSERT OR IGNORE INTO schema_version (version) VALUES (9);
)";

// Carries no version row; run_migration_010 writes it afterwards. Only message must be given: an
// insert with nothing else gets category 'general', source 'ld4', the current time and NULL in the
// other columns. The descending index suits reading the newest entries first.
constexpr std::string_view kWorkLogs = R"(
CREATE TABLE IF NOT EXISTS work_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
    message TEXT NOT NULL,
    category TEXT DEFAULT 'general',
    source TEXT DEFAULT 'ld4',
    agent_type TEXT,
    session_id TEXT,
    metadata TEXT
);
CREATE INDEX IF NOT EXISTS idx_work_logs_timestamp ON work_logs (timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_work_logs_category ON work_logs (category);
)";

// The unique triple lets one name stand for different ids on different servers or entity types.
// mapped_id is not unique, so two names may share an id. The default of updated_at applies at
// insert only; an UPDATE has to set the column itself, since no trigger does it.
constexpr std::string_view kIdMappings = R"(
CREATE TABLE IF NOT EXISTS id_mappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_name TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    name TEXT NOT NULL,
    mapped_id TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(server_name, entity_type, name)
);
CREATE INDEX IF NOT EXISTS idx_id_mappings_lookup ON id_mappings (server_name, entity_type, name);
CREATE INDEX IF NOT EXISTS idx_id_mappings_server ON id_mappings (server_name, entity_type);
-- Rows arrive as servers resolve human names to their ids, nothing is
-- seeded here.
)";

// IF EXISTS lets a file without the table pass. Where it does exist, its rows, indexes and
// triggers go with it, and once the transaction commits they cannot be brought back from this
// file.
constexpr std::string_view kDropServerConfigs = R"(
DROP TABLE IF EXISTS server_configs;
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (14, CURRENT_TIMESTAMP);
)";

}  // namespace

// Row 3 is written by the last batch, so it can exist only after the ten columns are in place.
// This step also creates schema_version, which is why the migrations after it can record
// themselves without creating the table.
Status run_migration_003(Connection& c) {
  // SQLite takes a NOT NULL column in ADD COLUMN only with a non-NULL default, so connection_type
  // cannot do without 'stdio'. Servers already stored read back as 'stdio' with health 'unknown';
  // the columns without a default read as NULL.
  auto st = add_columns(c, "mcp_servers",
                        {
                            {"connection_type", "TEXT NOT NULL DEFAULT 'stdio'"},
                            {"description", "TEXT"},
                            {"install_method", "TEXT"},
                            {"health_status", "TEXT DEFAULT 'unknown'"},
                            {"last_health_check", "DATETIME"},
                            {"connection_config", "TEXT"},
                            {"capabilities", "TEXT"},
                            {"external_registry", "TEXT"},
                            {"tags", "TEXT"},
                            {"metadata", "TEXT"},
                        });
  if (!st) return st;
  return c.execute_batch(kSchemaVersionTable);
}

// Runs three batches in a fixed order. Version 4 is the last statement of the third, so a failure
// in either of the first two returns before the version is written.
Status run_migration_004(Connection& c) {
  if (auto st = c.execute_batch(kCapabilityTables); !st) return st;
  // This SQL is kept in one shared function because migration 32 runs it again. A change to it
  // alters both migrations, and it must bear being run twice on the same file.
  if (auto st = c.execute_batch(migration_steps::server_progress_schema_sql()); !st) return st;
  return c.execute_batch(kCapabilityTablesAfterProgress);
}

// Servers stored before this step read the declared default as their protocol version, not NULL.
// The version is recorded only after the column is known to be there.
Status run_migration_005(Connection& c) {
  if (auto st = add_column_if_missing(c, "mcp_servers", "protocol_version", "TEXT DEFAULT '2025-06-18'"); !st) return st;
  return record_version(c, 5);
}

// The column must come first: the script builds an index on tools.required_intents and then
// updates that column, and both would fail without it.
Status run_migration_006(Connection& c) {
  if (auto st = add_column_if_missing(c, "tools", "required_intents", "TEXT"); !st) return st;
  // With an intent named 'debug' already stored, that row stays as it is and the other nine are
  // inserted. The tool updates are less careful: they match on the tool name alone and overwrite
  // whatever required_intents held. A name that no row has changes nothing and is no error.
  if (auto st = run_tolerant_script(c, kIntents, "duplicate column name"); !st) return st;
  return record_version(c, 6);
}

// A single batch is enough, since the script ends with its own version row.
Status run_migration_007(Connection& c) { return c.execute_batch(kParameterCache); }

// The script records its own progress in the metadata table, so no record_version call follows
// here, unlike in 5, 6 and 11.
Status run_migration_008(Connection& c) { return run_tolerant_script(c, kConversations, "already exists"); }

// The table must precede its indexes, and the script closes with version row 9; OR IGNORE there
// leaves an earlier row 9 and its applied_at untouched.
Status run_migration_009(Connection& c) { return run_tolerant_script(c, kParameterRules, "already exists"); }

// The work log script has no version row, so the number is added here, after the table and before
// the log line is queued.
Status run_migration_010(Connection& c) {
  if (auto st = run_tolerant_script(c, kWorkLogs, "already exists"); !st) return st;
  // A plain INSERT: if row 10 is already there, the primary key conflict comes back as an error
  // and the migration fails. The function therefore counts on being run only on a file that has
  // not recorded 10.
  auto row = c.execute("INSERT INTO schema_version (version) VALUES (?1)", 10);
  // execute gives a Result and not a Status, so its error has to be wrapped again before it can be
  // returned.
  if (!row) return fail(row.error());
  return done("Migration 010: Added work_logs table for LD3-style logging");
}

// The default of 1 leaves servers stored earlier active, so the upgrade switches none of them off.
// The log line is queued last, after both steps that can fail.
Status run_migration_011(Connection& c) {
  if (auto st = add_column_if_missing(c, "mcp_servers", "active", "BOOLEAN DEFAULT 1"); !st) return st;
  if (auto st = record_version(c, 11); !st) return st;
  return done("Migration 011: Added active column to mcp_servers table");
}

// Table first, then version, then message; each failure returns before the next step, so a failed
// run queues no message.
Status run_migration_012(Connection& c) {
  if (auto st = run_tolerant_script(c, kIdMappings, "already exists"); !st) return st;
  // Another plain INSERT, as in 10 and 13: an existing row 12 makes this step fail rather than
  // refresh its time.
  if (auto st = c.execute_batch("INSERT INTO schema_version (version, applied_at) VALUES (12, CURRENT_TIMESTAMP)"); !st)
    return st;
  return done("Migration 012: Added id_mappings table for name-to-ID resolution");
}

// With no default declared, stored tools read NULL here, meaning no timeout of their own has been
// written. Migration 18 fills the column for a few tools, so it depends on this step having run
// first.
Status run_migration_013(Connection& c) {
  if (auto st = add_column_if_missing(c, "tools", "timeout_seconds", "INTEGER"); !st) return st;
  if (auto st = c.execute_batch("INSERT INTO schema_version (version, applied_at) VALUES (13, CURRENT_TIMESTAMP)"); !st)
    return st;
  return done("Migration 013: Added timeout_seconds column to tools table");
}

// Both statements of the batch bear repetition, DROP through IF EXISTS and the version row through
// OR REPLACE, so a second run only refreshes applied_at.
Status run_migration_014(Connection& c) {
  if (auto st = c.execute_batch(kDropServerConfigs); !st) return st;
  return done("Migration 014: Removed unused server_configs table");
}

}  // namespace orv::db
