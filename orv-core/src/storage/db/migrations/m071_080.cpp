// Migrations 71 to 80 of the core file: the automations' circuit breaker,
// the LLM router's cache and log, the skill-learning tables and practice
// queue, routing keywords of the memory and memory-navigation servers, the
// servers' session settings, the extraction ledger and the registry of
// attached MCP clients.
#include "db/migrations/migrations.h"

#include <array>

#include "db/extraction_queue.h"
#include "db/migrations/m015_070_steps.h"
#include "db/migrations/m071_090_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

using migration_steps::add_column_where_table_exists;
using migration_steps::batch_then_version;
using migration_steps::KeywordSeed;
using migration_steps::seed_keywords;
using migration_steps::version_row;

Status run_migration_071(Connection& c) {
  // Each column probed on its own: a file that has either one already (an
  // older build added them outside a transaction) still gains the other.
  if (auto st = add_column_where_table_exists(c, "automations", "consecutive_failures",
                                              "INTEGER DEFAULT 0");
      !st)
    return st;
  if (auto st = add_column_where_table_exists(c, "automations", "auto_disabled_at", "TEXT"); !st)
    return st;
  return version_row(c, 71);
}

Status run_migration_072(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS router_cache (
    cache_key TEXT PRIMARY KEY,
    prompt_hash TEXT NOT NULL,
    context_hash TEXT NOT NULL,
    decision_json TEXT NOT NULL,
    model TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    hit_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_router_cache_prompt ON router_cache (prompt_hash);
CREATE TABLE IF NOT EXISTS router_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    prompt_hash TEXT NOT NULL,
    context_hash TEXT NOT NULL,
    prompt_preview TEXT,
    decision_json TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT,
    confidence INTEGER NOT NULL,
    tier TEXT NOT NULL,
    source TEXT NOT NULL,
    accepted INTEGER,
    follow_up_correction TEXT,
    ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_router_log_ts ON router_log (ts);
CREATE INDEX IF NOT EXISTS idx_router_log_prompt ON router_log (prompt_hash);
CREATE INDEX IF NOT EXISTS idx_router_log_action ON router_log (action);
)sql",
                            72);
}

Status run_migration_073(Connection& c) {
  // A new file's registry has these columns from the base schema; an older
  // one gains them here. The probe decides, so a real failure of an ALTER
  // rolls the migration back instead of recording 73 without its column.
  struct Column {
    std::string_view name;
    std::string_view declaration;
  };
  constexpr std::array<Column, 6> kColumns = {{
      {"lifecycle_state", "TEXT NOT NULL DEFAULT 'trusted'"},
      {"origin", "TEXT NOT NULL DEFAULT 'human'"},
      {"provenance", "TEXT"},
      {"verify_status", "TEXT"},
      {"verify_report", "TEXT"},
      {"promoted_at", "DATETIME"},
  }};
  for (const auto& col : kColumns) {
    if (auto st = add_column_where_table_exists(c, "skills_registry", col.name, col.declaration);
        !st)
      return st;
  }
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS skill_embeddings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    skill_name TEXT NOT NULL,
    source_type TEXT NOT NULL,
    source_text TEXT NOT NULL,
    embedding BLOB NOT NULL,
    content_hash TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_skill_emb_name ON skill_embeddings (skill_name);
CREATE TABLE IF NOT EXISTS skill_metrics (
    skill_name TEXT PRIMARY KEY,
    invocations INTEGER DEFAULT 0,
    successes INTEGER DEFAULT 0,
    failures INTEGER DEFAULT 0,
    last_used DATETIME,
    avg_step_count REAL,
    rolling_success_rate REAL
);
CREATE TABLE IF NOT EXISTS skill_audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at DATETIME DEFAULT CURRENT_TIMESTAMP,
    skill_name TEXT NOT NULL,
    from_state TEXT,
    to_state TEXT,
    actor TEXT,
    reason TEXT,
    detail TEXT
);
CREATE INDEX IF NOT EXISTS idx_skill_audit_name ON skill_audit_log (skill_name);
)sql",
                            73);
}

Status run_migration_074(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS skill_practice_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    gap_hash TEXT NOT NULL UNIQUE,
    gap_label TEXT NOT NULL,
    practice_prompt TEXT NOT NULL,
    source_size INTEGER NOT NULL DEFAULT 1,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    enqueued_at DATETIME,
    last_outcome TEXT
);
CREATE INDEX IF NOT EXISTS idx_practice_status ON skill_practice_queue (status);
)sql",
                            74);
}

namespace {

constexpr std::array<KeywordSeed, 9> kRecallKeywords = {{
    {"what do I know about", "search_memory", 10, "{}"},
    {"search my memory", "search_memory", 10, "{}"},
    {"what did we decide", "search_memory", 10, "{}"},
    {"remember that", "memory_store", 10, "{}"},
    {"store this", "memory_store", 10, "{}"},
    {"note to memory", "memory_store", 10, "{}"},
    {"save to memory", "memory_store", 10, "{}"},
    {"get memory chunk", "memory_get", 10, "{}"},
    {"read memory at", "memory_get", 10, "{}"},
}};

// The first four open the console: a tool that automatic routing picks is
// called with generated empty arguments, and the console opens a browser
// tab only when "open" is true.
constexpr std::array<KeywordSeed, 9> kBrainKeywords = {{
    {"open brain", "open_brain_console", 10, R"({"open": true})"},
    {"show my brain", "open_brain_console", 10, R"({"open": true})"},
    {"brain console", "open_brain_console", 10, R"({"open": true})"},
    {"memory constellation", "open_brain_console", 10, R"({"open": true})"},
    {"brain overview", "brain_overview", 10, "{}"},
    {"memory conflicts", "brain_conflicts", 10, "{}"},
    {"memory contradictions", "brain_conflicts", 9, "{}"},
    {"memory timeline", "brain_timeline", 9, "{}"},
    {"memory entities", "brain_entities", 9, "{}"},
}};

}  // namespace

Status run_migration_075(Connection& c) {
  if (auto st = seed_keywords(c, "orv-recall", kRecallKeywords, false); !st) return st;
  return version_row(c, 75);
}

Status run_migration_076(Connection& c) {
  if (auto st = add_column_if_missing(c, "mcp_servers", "session_config", "TEXT"); !st) return st;
  // Each step only fills a value nobody set (or, for the two servers with a
  // session lifecycle, the bare default), so an operator's edit stays; the
  // last one gives every other server the default.
  return batch_then_version(c, R"sql(
UPDATE mcp_servers
    SET session_config = '{"requires_session": true, "startup_timeout_ms": 3000, "launch_args": ["--channel=stable"]}'
    WHERE name = 'chrome-devtools-mcp' AND (session_config IS NULL OR session_config = '');
UPDATE mcp_servers
    SET session_config = '{"requires_session": false, "has_session_lifecycle": true, "session_start_tool": "start_thinking_session", "session_complete_tool": "complete_thinking_session"}'
    WHERE name = 'orv-enhanced-thinking'
      AND (session_config IS NULL OR session_config = '' OR session_config = '{"requires_session": false}');
UPDATE mcp_servers
    SET session_config = '{"requires_session": false, "is_fallback": true, "fallback_tool": "chat", "fallback_param": "message"}'
    WHERE name = 'orv-llm-router'
      AND (session_config IS NULL OR session_config = '' OR session_config = '{"requires_session": false}');
UPDATE mcp_servers
    SET session_config = '{"requires_session": false}'
    WHERE session_config IS NULL OR session_config = '';
)sql",
                            76);
}

Status run_migration_077(Connection& c) {
  // The server row comes with its keywords: the clean-up after the
  // migrations deletes every keyword whose server is not registered.
  if (auto st = c.execute_batch(R"sql(
INSERT OR IGNORE INTO mcp_servers (name, command, args, connection_type, lifecycle_type, description)
VALUES ('brain', 'node', '["MCP-servers/brain/dist/index.js"]', 'stdio', 'ephemeral',
        'Memory-brain navigation: read-only graph/search/provenance/conflict tools over memory.db + Brain mini console web UI (127.0.0.1:8767)');
)sql");
      !st)
    return st;
  if (auto st = seed_keywords(c, "brain", kBrainKeywords, false); !st) return st;
  return version_row(c, 77);
}

Status run_migration_078(Connection& c) {
  if (auto st = c.execute_batch(R"sql(
DELETE FROM intent_mappings
    WHERE keyword IN ('brain map', 'memory map', 'memory graph')
      AND server_name = 'brain' AND tool_name = 'open_brain_console';
)sql");
      !st)
    return st;
  // Rows an earlier 77 shipped without {"open": true} are rewritten.
  if (auto st = seed_keywords(c, "brain", std::span(kBrainKeywords).first(4), true); !st)
    return st;
  return version_row(c, 78);
}

Status run_migration_079(Connection& c) {
  return batch_then_version(c, extraction_queue::kExtractionQueueTableSql, 79);
}

Status run_migration_080(Connection& c) {
  // Only the digest of a client's token is kept; look-up is by digest.
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS mcp_clients (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_id TEXT NOT NULL UNIQUE,
    label TEXT NOT NULL,
    token_hash TEXT NOT NULL UNIQUE,
    profile TEXT NOT NULL DEFAULT 'memory',
    vault TEXT NOT NULL DEFAULT 'portable',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_seen_at TEXT,
    revoked_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_mcp_clients_token ON mcp_clients (token_hash);
CREATE INDEX IF NOT EXISTS idx_mcp_clients_active ON mcp_clients (revoked_at);
)sql",
                            80);
}

}  // namespace orv::db
