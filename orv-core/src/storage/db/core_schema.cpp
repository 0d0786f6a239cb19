// The oldest tables of the core file (orv-core.db): the server registry, the
// MCP catalogue, routing keywords, id mappings, the skill registry and the
// scheduler's tasks. Safe on a new file and on a file of any age: every
// object is created only when missing, every added column only when absent.
#include "db/database.h"

#include "db/migrations/m015_070_steps.h"
#include "db/migrations/script.h"

namespace orv::db {

namespace {

constexpr std::string_view kMcpServers = R"(CREATE TABLE IF NOT EXISTS mcp_servers (
    id INTEGER PRIMARY KEY,
    name TEXT UNIQUE NOT NULL,
    command TEXT NOT NULL,
    args TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// Run one by one, in this order; the first failure ends the schema.
constexpr std::string_view kCatalogue[] = {
    R"(CREATE TABLE IF NOT EXISTS tools (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    input_schema TEXT,
    enabled INTEGER DEFAULT 1,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id),
    UNIQUE(server_id, name)
))",
    R"(CREATE TABLE IF NOT EXISTS prompts (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    arguments TEXT,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id),
    UNIQUE(server_id, name)
))",
    R"(CREATE TABLE IF NOT EXISTS resources (
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL,
    uri TEXT NOT NULL,
    name TEXT,
    description TEXT,
    mime_type TEXT,
    FOREIGN KEY (server_id) REFERENCES mcp_servers (id),
    UNIQUE(server_id, uri)
))",
    R"(CREATE TABLE IF NOT EXISTS intent_mappings (
    keyword TEXT PRIMARY KEY,
    server_name TEXT NOT NULL,
    tool_name TEXT,
    priority INTEGER DEFAULT 1,
    tool_parameters TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS id_mappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_name TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    name TEXT NOT NULL,
    mapped_id TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(server_name, entity_type, name)
))",
    "CREATE INDEX IF NOT EXISTS idx_id_mappings_lookup ON id_mappings (server_name, entity_type, name)",
    "CREATE INDEX IF NOT EXISTS idx_id_mappings_server ON id_mappings (server_name, entity_type)",
    R"(CREATE TABLE IF NOT EXISTS skills_registry (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE NOT NULL,
    description TEXT,
    version TEXT DEFAULT '1.0.0',
    file_path TEXT NOT NULL,
    directory_path TEXT,
    required_tools TEXT,
    metadata TEXT,
    content_hash TEXT,
    is_active BOOLEAN DEFAULT 1,
    last_scanned DATETIME DEFAULT CURRENT_TIMESTAMP,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    lifecycle_state TEXT NOT NULL DEFAULT 'trusted',
    origin TEXT NOT NULL DEFAULT 'human',
    provenance TEXT,
    verify_status TEXT,
    verify_report TEXT,
    promoted_at DATETIME
))",
    "CREATE INDEX IF NOT EXISTS idx_skills_name ON skills_registry (name)",
    "CREATE INDEX IF NOT EXISTS idx_skills_active ON skills_registry (is_active)",
    "CREATE INDEX IF NOT EXISTS idx_skills_path ON skills_registry (file_path)",
};

// Columns that older files lack. A failure here (a locked file, say) only
// leaves the column missing: migration 67 and the next slow open retry it,
// so it must not stop the file from opening.
void add_column_quietly(Connection& c, std::string_view table, std::string_view column,
                        std::string_view declaration) {
  auto present = c.table_exists(table);
  if (!present || !*present) return;
  (void)add_column_if_missing(c, table, column, declaration);
}

}  // namespace

Status create_base_schema(Database& db) {
  return db.with([](Connection& c) -> Status {
    if (auto st = c.execute_batch(kMcpServers); !st) return st;
    if (auto st = c.execute_batch(migration_steps::scheduled_tasks_schema_sql()); !st) return st;
    add_column_quietly(c, "scheduled_tasks", "run_count", "INTEGER DEFAULT 0");
    add_column_quietly(c, "scheduled_tasks", "depends_on", "TEXT");
    add_column_quietly(c, "mcp_servers", "lifecycle_type", "TEXT DEFAULT 'ephemeral'");
    // The reminder an installed server came with (Database::set_reminder_message).
    add_column_quietly(c, "mcp_servers", "reminder_message", "TEXT");
    // On a new file `tools` does not exist yet; its CREATE below carries the column.
    add_column_quietly(c, "tools", "enabled", "INTEGER DEFAULT 1");
    for (std::string_view sql : kCatalogue) {
      if (auto st = c.execute_batch(sql); !st) return st;
    }
    return {};
  });
}

}  // namespace orv::db
