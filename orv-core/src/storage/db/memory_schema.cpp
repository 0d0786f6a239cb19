// The memory file's schema (also laid into the core file), the self-heal that
// removes core catalogue tables leaked into a memory file, and the memory
// file's one-time data upgrade.
#include "db/memory_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "db/core_path.h"
#include "db/database.h"
#include "db/probes.h"
#include "db/record_transaction.h"

namespace orv::db {

namespace {

// Every statement is IF NOT EXISTS, so the batch is safe on a file of any age;
// columns and indexes that older files lack come from the steps that follow.
// An index is laid only where some query of the memory store searches or
// scans by it (kDroppedIndexes lists the ones that no query plan took), but
// for idx_memory_fact_groups_superseded, the core file's currency mark.
constexpr std::string_view kMemorySchema = R"sql(
CREATE TABLE IF NOT EXISTS memory_chunks (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL,
  start_line INT,
  end_line INT,
  text TEXT NOT NULL,
  hash TEXT NOT NULL,
  model TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0,
  scope TEXT NOT NULL DEFAULT 'web',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  extractor_backend TEXT NOT NULL DEFAULT 'unknown',
  chunk_tag TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  principal_id TEXT,
  project_id TEXT,
  legacy_text TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS memory_fts USING fts5(
  text, path, content='memory_chunks', content_rowid='rowid'
);
CREATE TRIGGER IF NOT EXISTS memory_chunks_ai AFTER INSERT ON memory_chunks BEGIN
  INSERT INTO memory_fts(rowid, path, text) VALUES (new.rowid, new.path, new.text);
END;
CREATE TRIGGER IF NOT EXISTS memory_chunks_ad AFTER DELETE ON memory_chunks BEGIN
  INSERT INTO memory_fts(memory_fts, rowid, path, text) VALUES ('delete', old.rowid, old.path, old.text);
END;
CREATE TRIGGER IF NOT EXISTS memory_chunks_au AFTER UPDATE ON memory_chunks BEGIN
  INSERT INTO memory_fts(memory_fts, rowid, path, text) VALUES ('delete', old.rowid, old.path, old.text);
  INSERT INTO memory_fts(rowid, path, text) VALUES (new.rowid, new.path, new.text);
END;
CREATE TABLE IF NOT EXISTS memory_embeddings (
  chunk_id TEXT PRIMARY KEY REFERENCES memory_chunks(id) ON DELETE CASCADE,
  embedding BLOB NOT NULL,
  model TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_cache (
  presence_key TEXT PRIMARY KEY,
  memories_json TEXT NOT NULL,
  expires_at DATETIME NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_refs (
  chunk_id TEXT NOT NULL REFERENCES memory_chunks(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  raw TEXT NOT NULL,
  target TEXT,
  offset INTEGER NOT NULL,
  PRIMARY KEY (chunk_id, offset)
);
CREATE INDEX IF NOT EXISTS idx_memory_refs_kind_target ON memory_refs(kind, target);
CREATE INDEX IF NOT EXISTS idx_memory_refs_chunk ON memory_refs(chunk_id);
CREATE TABLE IF NOT EXISTS memory_files (
  path TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  indexed_at TEXT
);
CREATE TABLE IF NOT EXISTS import_jobs (
  id TEXT PRIMARY KEY,
  source TEXT,
  origin_path TEXT,
  status TEXT,
  conv_count INTEGER,
  msg_count INTEGER,
  extract_watermark INTEGER DEFAULT 0,
  created_at TEXT,
  meta TEXT
);
CREATE TABLE IF NOT EXISTS memory_vaults (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  rules_json TEXT NOT NULL,
  created_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS memory_vault_overrides (
  vault_id INTEGER NOT NULL REFERENCES memory_vaults(id) ON DELETE CASCADE,
  chunk_id TEXT NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('include','exclude')),
  PRIMARY KEY (vault_id, chunk_id)
);
CREATE TABLE IF NOT EXISTS memory_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  canonical TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'name'
);
CREATE TABLE IF NOT EXISTS memory_entity_aliases (
  alias_key TEXT PRIMARY KEY,
  entity_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  display TEXT NOT NULL,
  derived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS memory_entity_mentions (
  chunk_id TEXT NOT NULL,
  entity_id INTEGER NOT NULL REFERENCES memory_entities(id) ON DELETE CASCADE,
  PRIMARY KEY (chunk_id, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_memory_entity_aliases_entity ON memory_entity_aliases(entity_id);
CREATE INDEX IF NOT EXISTS idx_memory_entity_mentions_entity ON memory_entity_mentions(entity_id);
CREATE TABLE IF NOT EXISTS memory_contradictions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  import_chunk_id TEXT NOT NULL,
  native_chunk_id TEXT NOT NULL,
  slot TEXT,
  import_value TEXT,
  native_value TEXT,
  import_text TEXT NOT NULL,
  native_text TEXT NOT NULL,
  import_scope TEXT,
  native_scope TEXT,
  cosine REAL,
  status TEXT NOT NULL DEFAULT 'open',
  created_at TEXT DEFAULT (datetime('now')),
  resolved_at TEXT,
  UNIQUE(import_chunk_id, native_chunk_id)
);
CREATE INDEX IF NOT EXISTS idx_memory_contradictions_status ON memory_contradictions(status);
CREATE TABLE IF NOT EXISTS memory_fact_groups (
  chunk_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  is_canonical INTEGER NOT NULL DEFAULT 0,
  superseded_by TEXT,
  reason TEXT NOT NULL DEFAULT 'near_dup',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_memory_fact_groups_noncanon ON memory_fact_groups(is_canonical)
  WHERE is_canonical = 0;
CREATE TABLE IF NOT EXISTS memory_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_key TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  display_name TEXT NOT NULL,
  abs_path TEXT,
  bytes INTEGER,
  content_hash TEXT,
  extracted_chars INTEGER,
  chunk_count INTEGER NOT NULL DEFAULT 0,
  truncated_at_chunk INTEGER,
  card_state TEXT,
  card_skipped_reason TEXT,
  watch INTEGER NOT NULL DEFAULT 0,
  inject_opt_in INTEGER NOT NULL DEFAULT 0,
  last_synced_at TEXT,
  sync_interval_s INTEGER,
  broken_reason TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS memory_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

struct ColumnStep {
  std::string_view column;
  std::string_view alter;
  std::string_view index;                // empty: none (or no longer: see kDroppedIndexes)
  bool (*probe)(Connection&) = nullptr;  // a shared probe, where there is one
};

// Columns that memory_chunks gained over time, each with the index that came
// with it; on a new file the table definition already has them.
constexpr ColumnStep kTaggedColumns[] = {
    {"extractor_backend",
     "ALTER TABLE memory_chunks ADD COLUMN extractor_backend TEXT NOT NULL DEFAULT 'unknown'", ""},
    {"scope", "ALTER TABLE memory_chunks ADD COLUMN scope TEXT NOT NULL DEFAULT 'web'", ""},
    {"chunk_tag", "ALTER TABLE memory_chunks ADD COLUMN chunk_tag TEXT", ""},
    {"pinned", "ALTER TABLE memory_chunks ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0", ""},
    {"principal_id", "ALTER TABLE memory_chunks ADD COLUMN principal_id TEXT",
     "CREATE INDEX IF NOT EXISTS idx_memory_chunks_principal ON memory_chunks(principal_id)"},
    {"project_id", "ALTER TABLE memory_chunks ADD COLUMN project_id TEXT", "",
     has_memory_chunks_project_id_column},
};

// Later columns of memory_chunks, in the order a new file receives them.
constexpr ColumnStep kLaterColumns[] = {
    {"importance", "ALTER TABLE memory_chunks ADD COLUMN importance INTEGER", ""},
    {"valid_at", "ALTER TABLE memory_chunks ADD COLUMN valid_at TEXT", ""},
    {"invalid_at", "ALTER TABLE memory_chunks ADD COLUMN invalid_at TEXT", ""},
    {"invalid_class", "ALTER TABLE memory_chunks ADD COLUMN invalid_class TEXT", ""},
    {"superseded_at", "ALTER TABLE memory_chunks ADD COLUMN superseded_at TEXT", ""},
    {"legacy_text", "ALTER TABLE memory_chunks ADD COLUMN legacy_text TEXT", ""},
    {"source_url", "ALTER TABLE memory_chunks ADD COLUMN source_url TEXT", ""},
    {"source_host", "ALTER TABLE memory_chunks ADD COLUMN source_host TEXT", ""},
    {"source_ref", "ALTER TABLE memory_chunks ADD COLUMN source_ref TEXT", ""},
    {"review_after", "ALTER TABLE memory_chunks ADD COLUMN review_after TEXT", ""},
    {"created_at", "ALTER TABLE memory_chunks ADD COLUMN created_at TEXT", ""},
    {"archived", "ALTER TABLE memory_chunks ADD COLUMN archived INTEGER NOT NULL DEFAULT 0", ""},
};

// The sync's record of a file's size, times and inode beside its watermark
// (memory/sync.h), added to files of every age alike.
constexpr ColumnStep kFileStatColumn = {"file_stat", "ALTER TABLE memory_files ADD COLUMN file_stat TEXT", ""};

// Indexes that earlier files were given and no query plan of the memory store
// uses: the searches filter and order by other indexes (or by none, on
// columns such as scope and project that are tested row by row), and these
// only cost space and every chunk write. Dropped from files that still hold
// them; the freed pages are reused by later writes, and the file is not
// rebuilt to shrink (a VACUUM would hold the write lock for seconds on a
// large file while hooks write).
constexpr std::string_view kDroppedIndexes[] = {
    "idx_memory_chunks_scope",
    "idx_memory_chunks_tag",
    "idx_memory_chunks_pinned",
    "idx_memory_chunks_project",
    "idx_memory_chunks_valid",
    "idx_memory_chunks_invalid_class",
    "idx_memory_chunks_created",
    "idx_import_jobs_status",
    "idx_vault_overrides_vault",
    "idx_memory_fact_groups_group",
    "idx_memory_sources_watch",
    "idx_memory_sources_kind",
};

// The full-text table as a new file has it. FTS5 marks each position of a
// column past the first with that column's number, so the text, which holds
// nearly every term, stands first: at 100k chunks its index is 28% smaller
// than with the path first. The answers are the same either way: queries name the columns they
// filter on, bm25 weighs both alike, and the triggers name the columns.
constexpr std::string_view kFullTextTable =
    "CREATE VIRTUAL TABLE memory_fts USING fts5(\n"
    "  text, path, content='memory_chunks', content_rowid='rowid'\n"
    ")";

// Lays the full-text table of an older file (path first) out again, text
// first, and refills it from memory_chunks: once, in one transaction (a
// savepoint inside the caller's), so the index is never seen half made. The
// refill reads every chunk (about a second at 100k), so a process that
// cannot have the write lock meanwhile, or fails midway, keeps the old
// table, which answers the same, and leaves the move to a later open. A
// table that cannot be read is left to the sync's own probe and repair.
void order_full_text_columns(Connection& c) {
  auto path_first = [](Connection& t) {
    return t.query_exists("SELECT 1 FROM pragma_table_info('memory_fts') WHERE cid = 0 AND name = 'path'")
        .value_or(false);
  };
  if (!path_first(c)) return;
  (void)in_write_transaction<void>(c, [&](Connection& t) -> Status {
    // Another process may have moved it while this one waited for the lock.
    if (!path_first(t)) return {};
    if (auto r = t.execute_batch("DROP TABLE memory_fts"); !r) return r;
    if (auto r = t.execute_batch(kFullTextTable); !r) return r;
    return t.execute_batch("INSERT INTO memory_fts(memory_fts) VALUES('rebuild')");
  });
}

// The index of the unarchived chunks in age order, with the columns the
// listings filter on; earlier files had the ids and paths in it too, which
// made it the largest index of the file, and the listings read those from
// the rows they return.
constexpr std::string_view kArchivedIndexOn =
    "idx_memory_chunks_archived_v2 ON memory_chunks(archived, created_at, scope, chunk_tag, project_id, "
    "source_host, pinned)";

// Drops the archived index of an earlier definition, for the schema's last
// step to lay it again; one catalogue read when it is current.
Status reshape_archived_index(Connection& c) {
  auto sql = c.query_optional_text(
      "SELECT (SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'idx_memory_chunks_archived_v2')");
  if (!sql) return fail(sql.error());
  if (!*sql || **sql == "CREATE INDEX " + std::string(kArchivedIndexOn)) return {};
  return c.execute_batch("DROP INDEX IF EXISTS idx_memory_chunks_archived_v2");
}

// Drops whichever of kDroppedIndexes the file still holds. One read of the
// catalogue when there is none, so a current file takes no write lock.
Status drop_unused_indexes(Connection& c) {
  std::string names;
  std::string drops;
  for (std::string_view name : kDroppedIndexes) {
    names += (names.empty() ? "'" : ", '") + std::string(name) + "'";
    drops += "DROP INDEX IF EXISTS " + std::string(name) + ";";
  }
  auto present = c.query_exists("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name IN (" +
                                names + ") LIMIT 1");
  if (!present) return fail(present.error());
  if (!*present) return {};
  return c.execute_batch(drops);
}

// Presence probe: a failed probe reads as absent.
bool column_present(Connection& c, std::string_view table, std::string_view column) {
  return c.column_exists(table, column).value_or(false);
}

// Adds a column the probe did not find. Another process opening the same file
// may add it between our probe and our ALTER; the ALTER then fails with a
// duplicate column, which a second probe recognises as done.
Status add_column(Connection& c, std::string_view table, const ColumnStep& step) {
  auto present = [&] { return step.probe ? step.probe(c) : column_present(c, table, step.column); };
  if (present()) return {};
  auto altered = c.execute_batch(step.alter);
  if (!altered && present()) return {};
  return altered;
}

// A replaced chunk (INSERT OR REPLACE) deletes the old row by conflict
// resolution, which fires the delete trigger only with recursive triggers on;
// without it the full-text index keeps the old row's terms.
constexpr std::string_view kRecursiveTriggers = "PRAGMA recursive_triggers = ON";

constexpr std::string_view kCoreTables[] = {
    // Base schema.
    "mcp_servers",
    "scheduled_tasks",
    "tools",
    "prompts",
    "resources",
    "intent_mappings",
    "id_mappings",
    "skills_registry",
    // Migrations 3 to 14 (server_configs is dropped by 14, but a file that
    // stopped earlier still has it).
    "schema_version",
    "server_roots",
    "server_sampling",
    "server_notifications",
    "server_progress",
    "user_approvals",
    "server_auto_approvals",
    "intents",
    "parameter_cache",
    "conversation_sessions",
    "conversation_entries",
    "conversation_tool_executions",
    "conversation_metrics",
    "conversation_context",
    "metadata",
    "parameter_rules",
    "work_logs",
    "server_configs",
    // Migrations 15 to 70.
    "server_credentials",
    "oauth_configs",
    "protected_resource_metadata",
    "dynamic_oauth_clients",
    "user_presence",
    "workspace_bootstrap",
    "memory_cache",
    "scheduler_daily_runs",
    "hooks",
    "mcp_sessions",
    "mcp_session_calls",
    "intent_embeddings",
    "script_registry",
    "script_jobs",
    "script_intent_metadata",
    "webhooks",
    "signal_log",
    "automations",
    "automation_runs",
    "tenants",
    "principals",
    "principal_aliases",
    "board_config",
    // Migrations 71 to 80.
    "router_cache",
    "router_log",
    "skill_embeddings",
    "skill_metrics",
    "skill_audit_log",
    "skill_practice_queue",
    "extraction_queue",
    "mcp_clients",
    // Migrations 81 to 91.
    "mcp_egress_audit",
    "mcp_audit_meta",
    "scheduled_task_runs",
    "turn_receipts",
    "agent_sessions",
    "turn_events",
    "turn_event_blobs",
    // Migrations 92 to 101.
    "connection_health",
    "conversation_summaries",
    "open_loops",
    "commitment_lane_state",
    "turn_replays",
    "loop_findings",
    "loop_watches",
    // Migrations 102 to 108.
    "circles",
    "circle_members",
    "circle_receipts",
    // Migration 109.
    "router_v2_shadow",
};

// The views the core file's upkeep builds over its conversation tables.
constexpr std::string_view kCoreViews[] = {"real_working_examples", "top_failure_patterns",
                                           "tool_success_rates"};

constexpr std::string_view kMemoryTables[] = {
    // The memory schema.
    "memory_chunks",
    "memory_fts",
    "memory_embeddings",
    "memory_cache",
    "memory_refs",
    "memory_files",
    "import_jobs",
    "memory_vaults",
    "memory_vault_overrides",
    "memory_entities",
    "memory_entity_aliases",
    "memory_entity_mentions",
    "memory_contradictions",
    "memory_fact_groups",
    "memory_sources",
    "memory_meta",
    // Created on demand by the memory store.
    "memory_chunk_keys",
    "memory_key_fts",
    "memory_removal_receipts",
    "memory_profile",
    "memory_chunk_use",
    "memory_health_history",
    "memory_dedup_checked",
    "memory_entity_alias_verdicts",
    "memory_entity_relations",
    "memory_scan_watermarks",
    "use_ledger_state",
};

// Storage tables of the memory store's full-text indexes.
constexpr std::string_view kMemoryTablePrefixes[] = {"memory_fts_", "memory_key_fts_"};

// The self-heal drops tables only in a file of the memory name, and never in
// the core file under another name.
constexpr std::string_view kMemoryFileName = "memory.db";

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Decides whether the connection's main file may be healed. Both files carry
// the memory tables and a polluted memory file carries the whole catalogue,
// so their contents cannot tell them apart; the file name can, and it is the
// same rule by which the core constructor refuses memory.db. A link to the
// core file under the memory name is caught by resolving the path and by
// comparing it with the core file beside it.
Status check_memory_file(Connection& c) {
  auto file = c.query_optional_text("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!file) return fail(file.error());
  std::string path = file->value_or("");
  if (path.empty())
    return fail(
        "refused to heal an in-memory or temporary database: only a file named memory.db is "
        "healed");

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path given(path);
  fs::path resolved = fs::weakly_canonical(given, ec);
  if (ec) resolved = given;
  if (given.filename() != kMemoryFileName || resolved.filename() != kMemoryFileName) {
    return fail(fmt::format(
        "refused to heal {}: only a file named memory.db is healed; no table was dropped", path));
  }
  fs::path core = core_db_path(given.parent_path());
  if (fs::exists(core, ec) && fs::equivalent(given, core, ec)) {
    return fail(fmt::format("refused to heal {}: it is the core file {}; no table was dropped",
                            path, core.string()));
  }
  return {};
}

}  // namespace

std::span<const std::string_view> core_catalogue_tables() { return kCoreTables; }

bool is_memory_table(std::string_view name) {
  if (contains(kMemoryTables, name)) return true;
  return std::ranges::any_of(kMemoryTablePrefixes,
                             [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The use ledger's two tables, created on demand by the ledger's pass and
// its reports rather than with the schema: one row per fact and turn, and the
// one-row watermark over the core file's turn events.
constexpr std::string_view kUseLedgerSchema = R"sql(
CREATE TABLE IF NOT EXISTS memory_chunk_use (
  chunk_id TEXT NOT NULL,
  turn_id TEXT NOT NULL,
  host TEXT NOT NULL,
  lane TEXT NOT NULL,
  at TEXT NOT NULL,
  injected INTEGER NOT NULL DEFAULT 1,
  cited INTEGER NOT NULL DEFAULT 0,
  corrected INTEGER NOT NULL DEFAULT 0,
  detector TEXT,
  PRIMARY KEY (chunk_id, turn_id)
);
CREATE INDEX IF NOT EXISTS idx_chunk_use_chunk ON memory_chunk_use(chunk_id);
CREATE INDEX IF NOT EXISTS idx_chunk_use_at ON memory_chunk_use(at);
CREATE TABLE IF NOT EXISTS use_ledger_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_event_id INTEGER NOT NULL DEFAULT 0,
  injects_seen INTEGER NOT NULL DEFAULT 0,
  last_cycle_at TEXT
);
INSERT OR IGNORE INTO use_ledger_state (id) VALUES (1);
)sql";

Status ensure_use_ledger_tables(Connection& c) { return c.execute_batch(kUseLedgerSchema); }

Status apply_memory_schema(Connection& c) {
  if (auto r = c.execute_batch(kRecursiveTriggers); !r) return r;
  if (auto r = c.execute_batch(kMemorySchema); !r) return r;

  for (const auto& step : kTaggedColumns) {
    if (auto r = add_column(c, "memory_chunks", step); !r) return r;
    if (!step.index.empty()) {
      if (auto r = c.execute_batch(step.index); !r) return r;
    }
  }
  if (auto r = c.execute_batch(
          "CREATE INDEX IF NOT EXISTS idx_memory_embeddings_model ON memory_embeddings(model)");
      !r) {
    return r;
  }
  if (has_memory_chunk_keys_table(c)) {
    if (auto r = c.execute_batch(
            "CREATE INDEX IF NOT EXISTS idx_chunk_keys_model ON memory_chunk_keys(model)");
        !r) {
      return r;
    }
  }
  for (const auto& step : kLaterColumns) {
    if (auto r = add_column(c, "memory_chunks", step); !r) return r;
  }
  if (auto r = add_column(c, "memory_files", kFileStatColumn); !r) return r;
  // The one additive step whose failure does not matter: the registry works
  // without the URL column.
  if (!has_memory_sources_source_url_column(c)) {
    (void)c.execute_batch("ALTER TABLE memory_sources ADD COLUMN source_url TEXT");
  }
  if (auto r = drop_unused_indexes(c); !r) return r;
  order_full_text_columns(c);
  if (auto r = reshape_archived_index(c); !r) return r;
  return c.execute_batch(
      "CREATE INDEX IF NOT EXISTS idx_memory_chunks_host ON memory_chunks(source_host) WHERE "
      "source_host IS NOT NULL;"
      "DROP INDEX IF EXISTS idx_memory_chunks_archived;"
      "CREATE INDEX IF NOT EXISTS " +
      std::string(kArchivedIndexOn) +
      ";"
      // Laid last: the core file's currency check (schema_is_current) takes
      // this index as the sign that every schema step before it ran.
      "CREATE INDEX IF NOT EXISTS idx_memory_fact_groups_superseded ON "
      "memory_fact_groups(superseded_by) "
      "WHERE superseded_by IS NOT NULL;");
}

// One transaction, so the core file has either all of the memory tables or
// none of this step's work; a process killed midway leaves the file as it
// was, and the next open lays them again.
Status init_memory_tables(Database& db) {
  return db.with([](Connection& c) -> Status {
    if (auto begin = c.execute_batch("BEGIN IMMEDIATE"); !begin) return begin;
    Status st = apply_memory_schema(c);
    if (st) st = c.execute_batch("COMMIT");
    if (!st && c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    return st;
  });
}

Status heal_memory_db(Connection& c) {
  auto polluted = c.query_exists(
      "SELECT 1 FROM sqlite_master WHERE type='table' AND name IN "
      "('principals','tenants','schema_version') LIMIT 1");
  if (!polluted || !*polluted) return {};

  // Only names the core file is known to create are dropped: a table the
  // memory store adds later, or one the person made, is never touched.
  std::vector<std::string> tables;
  std::vector<std::string> views;
  {
    auto st = c.prepare(
        "SELECT type, name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
        "'sqlite_%'");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      std::string type = st->column_text(0);
      std::string name = st->column_text(1);
      if (type == "table" && contains(kCoreTables, name) && !is_memory_table(name)) {
        tables.push_back(std::move(name));
      } else if (type == "view" && contains(kCoreViews, name)) {
        // Views over dropped tables would break every later ALTER TABLE RENAME.
        views.push_back(std::move(name));
      }
    }
  }
  if (tables.empty() && views.empty()) return {};
  if (auto ok = check_memory_file(c); !ok) return ok;

  if (!tables.empty()) {
    fmt::print(
        stderr,
        "[memory] healing memory.db: dropping {} leaked catalog table(s) (memory data preserved)\n",
        tables.size());
  }
  if (auto r = c.execute_batch("PRAGMA foreign_keys = OFF"); !r) return r;

  // One transaction, so a process stopped midway leaves the marker tables in
  // place and the next open finishes the job.
  Status outcome = c.execute_batch("BEGIN IMMEDIATE");
  if (outcome) {
    auto drop = [&](std::string_view kind, const std::string& name) {
      auto r = c.execute_batch(fmt::format("DROP {} IF EXISTS {}", kind, quote_identifier(name)));
      if (!r) fmt::print(stderr, "[memory] could not drop {}: {}\n", name, r.error().message());
    };
    for (const auto& name : views) drop("VIEW", name);
    for (const auto& name : tables) drop("TABLE", name);
    if (!c.in_transaction()) {
      outcome = fail("self-heal transaction was rolled back by a failed drop");
    } else if (outcome = c.execute_batch("COMMIT"); !outcome) {
      (void)c.execute_batch("ROLLBACK");
    }
  }
  auto restored = c.execute_batch("PRAGMA foreign_keys = ON");
  if (!outcome) return outcome;
  return restored;
}

Status upgrade_memory_user_version(Connection& c) {
  constexpr int kLevel = 1;
  auto level = c.query_int("PRAGMA user_version");
  if (!level) return fail(level.error());
  if (*level >= kLevel) return {};

  // Read again under the write lock: two processes opening an old file at once
  // must not both un-archive, or the second would undo an archive made after
  // the first finished.
  if (auto r = c.execute_batch("BEGIN IMMEDIATE"); !r) return r;
  auto rollback = [&] {
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
  };
  level = c.query_int("PRAGMA user_version");
  if (!level) {
    rollback();
    return fail(level.error());
  }
  if (*level >= kLevel) {
    rollback();
    return {};
  }

  std::int64_t unarchived = 0;
  if (auto n = c.execute("UPDATE memory_chunks SET archived = 0 WHERE archived = 1")) {
    unarchived = *n;
  } else {
    fmt::print(stderr, "[memory] upgrade v1 backfill failed (continuing): {}\n",
               n.error().message());
  }
  if (auto r = c.execute_batch(fmt::format("PRAGMA user_version = {}", kLevel)); !r) {
    rollback();
    return r;
  }
  if (c.in_transaction()) {
    if (auto r = c.execute_batch("COMMIT"); !r) {
      rollback();
      return r;
    }
  }
  if (unarchived > 0) {
    fmt::print(stdout,
               "[memory] upgrade v1: un-archived {} chunk(s) — full memory is now searchable\n",
               unarchived);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace orv::db
