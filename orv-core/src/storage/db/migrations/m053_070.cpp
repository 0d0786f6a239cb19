// Migrations 53 to 70 of the core file: removal of servers that no longer
// belong to an installation, the renames from the product's earlier names,
// the scheduler's added columns and heal, webhooks, the signal log,
// automations, the identity tables and the board's settings.
#include "db/migrations/migrations.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

using migration_steps::add_column_where_table_exists;
using migration_steps::batch_then_version;
using migration_steps::batch_with_version;
using migration_steps::version_row;

namespace {

// Removes one set of servers and every row that belongs to them. `by_name`
// is the SQL condition on a server name column spelled {col}; `servers` is
// the condition on mcp_servers that picks the same servers. Both are
// constants of this file, never outside text.
//
// Besides the tables that name a server directly, the tables whose rows
// cascade from mcp_servers are cleared explicitly as well, so nothing of a
// removed server survives (its OAuth secrets above all) even on a connection
// without foreign keys, where a new server reusing the id would inherit them.
std::string removal_script(std::string_view by_name_fmt, std::string_view servers) {
  auto named = [&](std::string_view col) {
    return fmt::format(fmt::runtime(by_name_fmt), fmt::arg("col", col));
  };
  std::string ids = fmt::format("(SELECT id FROM mcp_servers WHERE {})", servers);
  std::string out;
  for (std::string_view table :
       {"intent_mappings", "parameter_rules", "id_mappings", "intent_embeddings"})
    out += fmt::format("DELETE FROM {} WHERE {};\n", table, named("server_name"));
  out += fmt::format(
      "DELETE FROM mcp_session_calls WHERE session_id IN (SELECT session_id FROM mcp_sessions "
      "WHERE {});\n",
      named("server_name"));
  out += fmt::format("DELETE FROM mcp_sessions WHERE {};\n", named("server_name"));
  out += fmt::format("DELETE FROM script_jobs WHERE {};\n", named("server_name"));
  out += fmt::format("DELETE FROM script_intent_metadata WHERE {};\n", named("target_server"));
  out += fmt::format("DELETE FROM script_registry WHERE {};\n", named("server_name"));
  for (std::string_view table :
       {"server_credentials", "server_roots", "server_progress", "tools", "prompts", "resources",
        "oauth_configs", "protected_resource_metadata", "dynamic_oauth_clients", "server_sampling",
        "server_notifications", "user_approvals", "server_auto_approvals"})
    out += fmt::format("DELETE FROM {} WHERE server_id IN {};\n", table, ids);
  out += fmt::format("DELETE FROM mcp_servers WHERE {};\n", servers);
  return out;
}

Status remove_server_named(Connection& c, std::string_view name, int version) {
  const std::string by_name = fmt::format("{{col}} = '{}'", name);
  return batch_then_version(c, removal_script(by_name, fmt::format("name = '{}'", name)), version);
}

}  // namespace

Status run_migration_053(Connection& c) { return remove_server_named(c, "QO-playwright-mcp", 53); }

Status run_migration_054(Connection& c) { return remove_server_named(c, "CodeGraphContext", 54); }

// The reverse-domain namespace under which one outside registry publishes
// the servers it hosts; an older build imported its catalogue wholesale.
constexpr std::string_view kOutsideRegistryNamespace = "ai.smithery";

Status run_migration_055(Connection& c) {
  // A server is that registry's only when its name lies inside the namespace:
  // it begins with the namespace and "/", compared byte for byte (substr and
  // "=" rather than LIKE, which folds letter case). The name is the one field
  // the registry chose. Command, arguments and working folders are paths and
  // options on this machine, so a server of the person's own that merely
  // mentions the namespace there (a folder, a package, a URL) is not matched,
  // nor is a script of such a server. Every other row goes only with a
  // matched server, by its exact name or its id, so removal stays within the
  // same set of servers and leaves the person's registrations whole.
  const std::string prefix = fmt::format("{}/", kOutsideRegistryNamespace);
  const std::string by_name = fmt::format("substr({{col}}, 1, {}) = '{}'", prefix.size(), prefix);
  const std::string servers = fmt::format("substr(name, 1, {}) = '{}'", prefix.size(), prefix);
  return batch_then_version(c, removal_script(by_name, servers), 55);
}

Status run_migration_056(Connection& c) {
  if (auto st =
          add_column_where_table_exists(c, "scheduled_tasks", "run_count", "INTEGER DEFAULT 0");
      !st)
    return st;
  return version_row(c, 56);
}

Status run_migration_057(Connection& c) {
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS webhooks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    url TEXT NOT NULL,
    method TEXT DEFAULT 'POST',
    headers_json TEXT DEFAULT '{}',
    body_template TEXT,
    secret TEXT,
    expected_status INTEGER DEFAULT 200,
    conversation_id TEXT DEFAULT 'orv-heartbeat',
    enabled INTEGER DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (57, CURRENT_TIMESTAMP);
)sql",
                            57);
}

Status run_migration_058(Connection& c) {
  if (auto st = add_column_where_table_exists(c, "scheduled_tasks", "depends_on", "TEXT"); !st)
    return st;
  return version_row(c, 58);
}

Status run_migration_059(Connection& c) {
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS signal_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fired_at TEXT DEFAULT CURRENT_TIMESTAMP,
    prompt_excerpt TEXT NOT NULL,
    scan_window TEXT NOT NULL,
    matched_keywords TEXT NOT NULL,
    max_confidence INTEGER NOT NULL,
    fired_signal INTEGER NOT NULL,
    auto_routed INTEGER NOT NULL DEFAULT 0,
    brain_loader_called INTEGER,
    brain_loader_outcome TEXT,
    source TEXT
);
CREATE INDEX IF NOT EXISTS idx_signal_log_fired_at ON signal_log (fired_at);
CREATE INDEX IF NOT EXISTS idx_signal_log_fired_signal ON signal_log (fired_signal);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (59, CURRENT_TIMESTAMP);
)sql",
                            59);
}

Status run_migration_060(Connection& c) {
  return batch_with_version(c, R"sql(
CREATE TABLE IF NOT EXISTS automations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    trigger_json TEXT NOT NULL,
    actions_json TEXT NOT NULL DEFAULT '[]',
    notify_json TEXT,
    state_json TEXT DEFAULT '{}',
    enabled INTEGER DEFAULT 1,
    interval_minutes INTEGER DEFAULT 15,
    last_run_at TEXT,
    next_run_at TEXT,
    last_error TEXT,
    run_count INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_automations_enabled_next ON automations (enabled, next_run_at);
CREATE TABLE IF NOT EXISTS automation_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    automation_id INTEGER NOT NULL REFERENCES automations(id) ON DELETE CASCADE,
    started_at TEXT DEFAULT CURRENT_TIMESTAMP,
    finished_at TEXT,
    trigger_result TEXT,
    actions_result TEXT,
    events_matched INTEGER DEFAULT 0,
    success INTEGER DEFAULT 0,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_automation_runs_automation ON automation_runs (automation_id, started_at DESC);
INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (60, CURRENT_TIMESTAMP);
)sql",
                            60);
}

Status run_migration_061(Connection& c) {
  if (auto st =
          add_column_where_table_exists(c, "automations", "post_to_chat", "INTEGER DEFAULT 0");
      !st)
    return st;
  return version_row(c, 61);
}

namespace {

struct Rename {
  std::string_view earlier;
  std::string_view current;
};

constexpr std::array<Rename, 8> kServerRenames = {{
    {"QO-Enhanced-Thinking", "orv-enhanced-thinking"},
    {"QO-LLM-router", "orv-llm-router"},
    {"QO-channels", "orv-channels"},
    {"QO-context7", "context7"},
    {"QO-dalle", "dalle"},
    {"QO-script-executor", "orv-script-executor"},
    {"QO-session-manager", "orv-session-manager"},
    {"QO-uml-mcp", "uml-mcp"},
}};

constexpr std::array<Rename, 33> kSkillRenames = {{
    {"qo-autonomous", "autonomous"},
    {"qo-autonomous-plan", "autonomous-plan"},
    {"qo-browser-tools", "browser-tools"},
    {"qo-code-review", "code-review"},
    {"qo-context7-docs", "context7-docs"},
    {"qo-deep-thinking", "deep-thinking"},
    {"qo-first-skill", "first-skill"},
    {"qo-hello", "hello"},
    {"qo-hello-world", "hello-world"},
    {"qo-implementation-planning", "implementation-planning"},
    {"qo-mastery", "mastery"},
    {"qo-mcp-builder", "mcp-builder"},
    {"qo-mcp-installer", "mcp-installer"},
    {"qo-morning-brief", "morning-brief"},
    {"qo-oauth-authentication", "oauth-authentication"},
    {"qo-parallel-code-analysis", "parallel-code-analysis"},
    {"qo-presence", "presence"},
    {"qo-project-wizard", "project-wizard"},
    {"qo-qa-testing", "qa-testing"},
    {"qo-regression-test", "regression-test"},
    {"qo-self-improve", "self-improve"},
    {"qo-self-learning", "self-learning"},
    {"qo-skill-development", "skill-development"},
    {"qo-social-media-marketing", "social-media-marketing"},
    {"qo-soul", "soul"},
    {"qo-stopping-point-test", "stopping-point-test"},
    {"qo-system-monitor", "system-monitor"},
    {"qo-systematic-debugging", "systematic-debugging"},
    {"qo-tdd-workflow", "tdd-workflow"},
    {"qo-uml-diagram", "uml-diagram"},
    {"qo-user-flow-control", "user-flow-control"},
    {"qo-context", "workspace-context"},
    {"qo-setup", "onboarding"},
}};

}  // namespace

Status run_migration_062(Connection& c) {
  std::int64_t total = 0;
  for (const auto& r : kServerRenames) {
    auto n = c.execute("UPDATE intent_mappings SET server_name = ?1 WHERE server_name = ?2",
                       r.current, r.earlier);
    if (!n) return fail(n.error());
    total += *n;
  }
  if (auto st = record_version(c, 62); !st) return st;
  debug_after_commit(
      fmt::format("Migration 062: rebranded {} intent_mappings rows QO-* \u2192 orv-*", total));
  return {};
}

// The renames below are UPDATE OR IGNORE where the new value is unique: a
// skill or keyword that already exists under its current name (the person
// made it, or a later scan found it) keeps its row, and the row with the
// earlier name stays as it was instead of failing the migration on every
// open.
Status run_migration_065(Connection& c) {
  std::int64_t skills = 0;
  for (const auto& r : kSkillRenames) {
    const std::string from = fmt::format("qo-core/{}", r.earlier);
    const std::string to = fmt::format("orv-core/{}", r.current);
    auto n = c.execute(
        "UPDATE OR IGNORE skills_registry SET name = ?1, file_path = REPLACE(file_path, ?2, ?3), "
        "directory_path = REPLACE(directory_path, ?2, ?3) WHERE name = ?4",
        r.current, from, to, r.earlier);
    if (!n) return fail(n.error());
    skills += *n;
  }
  if (auto n =
          c.execute("UPDATE skills_registry SET file_path = REPLACE(file_path, "
                    "'my-skills/qo-stopping-point-test', "
                    "'my-skills/stopping-point-test'), directory_path = REPLACE(directory_path, "
                    "'my-skills/qo-stopping-point-test', 'my-skills/stopping-point-test') WHERE "
                    "name = 'stopping-point-test'");
      !n)
    return fail(n.error());
  debug_after_commit(fmt::format("Migration 063: renamed {} skills_registry rows", skills));

  // tool_parameters is free text; a row that is not JSON is passed over
  // (json_extract would fail the whole statement on it).
  std::int64_t refs = 0;
  for (const auto& r : kSkillRenames) {
    auto n = c.execute(
        "UPDATE intent_mappings SET tool_parameters = json_set(tool_parameters, '$.skill_name', "
        "?1) "
        "WHERE CASE WHEN json_valid(tool_parameters) THEN json_extract(tool_parameters, "
        "'$.skill_name') END = ?2",
        r.current, r.earlier);
    if (!n) return fail(n.error());
    refs += *n;
  }
  debug_after_commit(
      fmt::format("Migration 064: updated {} intent_mappings JSON skill_name refs", refs));

  std::int64_t keywords = 0;
  for (const auto& r : kServerRenames) {
    const std::string pattern = fmt::format("%{}%", r.earlier);
    auto n = c.execute(
        "UPDATE OR IGNORE intent_mappings SET keyword = REPLACE(keyword, ?1, ?2) WHERE keyword "
        "LIKE ?3",
        r.earlier, r.current, pattern);
    if (!n) return fail(n.error());
    keywords += *n;
  }
  if (auto st = record_version(c, 65); !st) return st;
  debug_after_commit(
      fmt::format("Migration 065: rebranded {} intent_mappings keyword strings", keywords));
  return {};
}

// The tool prefix is matched exactly ("ld4_" at the start, letter case
// included): LIKE 'ld4_%' would also catch "LD4-x" or "ld4x..." names of
// other servers' tools, whose "_" is LIKE's any-character.
Status run_migration_066(Connection& c) {
  auto servers = c.execute(
      "UPDATE intent_mappings SET server_name = 'orv-core' WHERE server_name = 'lodestar4'");
  if (!servers) return fail(servers.error());
  auto tools_mapped = c.execute(
      "UPDATE intent_mappings SET tool_name = 'qc_' || substr(tool_name, 5) WHERE "
      "substr(tool_name, 1, 4) = 'ld4_'");
  if (!tools_mapped) return fail(tools_mapped.error());
  auto tool_names = c.execute(
      "UPDATE OR IGNORE tools SET name = 'qc_' || substr(name, 5) WHERE substr(name, 1, 4) = "
      "'ld4_'");
  if (!tool_names) return fail(tool_names.error());
  if (auto st = record_version(c, 66); !st) return st;
  debug_after_commit(fmt::format("Migration 066: intent_mappings server={} tool={}, tools name={}",
                                 *servers, *tools_mapped, *tool_names));
  return {};
}

Status run_migration_067(Connection& c) {
  if (auto st = c.execute_batch(migration_steps::scheduled_tasks_schema_sql()); !st) return st;
  if (auto st =
          add_column_where_table_exists(c, "scheduled_tasks", "run_count", "INTEGER DEFAULT 0");
      !st)
    return st;
  if (auto st = add_column_where_table_exists(c, "scheduled_tasks", "depends_on", "TEXT"); !st)
    return st;
  if (auto st = add_column_where_table_exists(c, "mcp_servers", "lifecycle_type",
                                              "TEXT DEFAULT 'ephemeral'");
      !st)
    return st;
  return version_row(c, 67);
}

Status run_migration_068(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS tenants (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO tenants (id, display_name) VALUES ('self', 'Self');
CREATE TABLE IF NOT EXISTS principals (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL DEFAULT 'self' REFERENCES tenants(id),
    display_name TEXT NOT NULL,
    email TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    is_self INTEGER NOT NULL DEFAULT 0,
    merged_into TEXT REFERENCES principals(id)
);
CREATE INDEX IF NOT EXISTS idx_principals_tenant ON principals (tenant_id);
CREATE INDEX IF NOT EXISTS idx_principals_self ON principals (is_self) WHERE is_self = 1;
CREATE TABLE IF NOT EXISTS principal_aliases (
    principal_id TEXT NOT NULL REFERENCES principals(id) ON DELETE CASCADE,
    surface TEXT NOT NULL,
    external_id TEXT NOT NULL,
    external_handle TEXT,
    verified_at DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (surface, external_id)
);
CREATE INDEX IF NOT EXISTS idx_principal_aliases_pid ON principal_aliases (principal_id);
INSERT OR IGNORE INTO principals (id, tenant_id, display_name, is_self)
    VALUES ('principal:assistant', 'self', 'orv Assistant', 0);
)sql",
                            68);
}

Status run_migration_070(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS board_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO board_config (key, value) VALUES
    ('dispatch_interval_secs', '30'),
    ('max_parallel_per_tick', '5'),
    ('claim_ttl_secs', '900'),
    ('circuit_breaker_limit', '5'),
    ('default_max_runtime_secs', '1800'),
    ('default_max_retries', '3'),
    ('approval_ttl_secs', '86400'),
    ('blocker_investigation_enabled', '0'),
    ('onboarding_seen', '0'),
    ('memory_injection_top_k', '8'),
    ('memory_injection_min_cosine', '0.35');
)sql",
                            70);
}

}  // namespace orv::db
