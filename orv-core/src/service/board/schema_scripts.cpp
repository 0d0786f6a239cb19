// The board.db schema scripts. The `tasks` definition, its indexes and its
// full-text triggers are written once and used by script 001 and by the
// rebuild of script 003, which differ only in the status set and in the
// table's name; the column order is part of the file format (003 copies
// the rows with SELECT *).
#include "board/schema_scripts.h"

#include <string_view>

namespace orv::board::migrate {

namespace {

// Quoted SQL literals, pasted as they stand between the parentheses of the status CHECK. Each must
// equal a text of task_status_text, since the column stores those texts. 'plan' is absent, so a
// table made with this list refuses a Plan task until script 003 has rebuilt it.
constexpr std::string_view kStatuses001 =
    "'triage','todo','ready','running','blocked','done','archived','pending_approval'";
// Must contain every status of kStatuses001: script 003 copies the existing rows into a table
// checked against this list, and one row with a status missing here would fail the whole copy.
constexpr std::string_view kStatuses003 =
    "'plan','triage','todo','ready','running','blocked','done','archived','pending_approval'";

// The CREATE TABLE of `tasks` (or of its rebuild), without the leading
// "CREATE TABLE <name> (".
std::string tasks_columns(std::string_view statuses) {
  // This literal ends just after the opening parenthesis of the IN list. The caller's statuses
  // fill the list, and the next literal starts by closing both the list and the CHECK.
  std::string sql = R"sql(
  id                          TEXT PRIMARY KEY,
  board_id                    TEXT NOT NULL DEFAULT 'default' REFERENCES boards(id),
  tenant_id                   TEXT NOT NULL DEFAULT 'self',
  title                       TEXT NOT NULL,
  body                        TEXT,
  status                      TEXT NOT NULL DEFAULT 'todo' CHECK (status IN ()sql";
  sql += statuses;
  // The workspace check takes "dir:" only with a path starting at the root: 'dir:/tmp/x' passes,
  // 'dir:tmp' does not. The closing UNIQUE makes an idempotency key unique within one board.
  // SQLite treats NULLs as distinct there, so tasks without a key never collide, and two boards
  // may use the same key.
  sql += R"sql()),
  assignee                    TEXT,
  assignee_principal_id       TEXT,
  priority                    INTEGER NOT NULL DEFAULT 50,
  parents_json                TEXT,
  skills_json                 TEXT,
  workspace                   TEXT NOT NULL DEFAULT 'scratch'
                              CHECK (workspace IN ('scratch','worktree') OR workspace LIKE 'dir:/%'),
  current_run_id              TEXT,
  claim_lock                  TEXT,
  claim_expires_at            DATETIME,
  worker_pid                  INTEGER,
  max_runtime_seconds         INTEGER,
  max_retries                 INTEGER,
  consecutive_failures        INTEGER DEFAULT 0,
  hallucination_gate_strikes  INTEGER DEFAULT 0,
  last_heartbeat_at           DATETIME,
  last_failure_error          TEXT,
  idempotency_key             TEXT,
  workflow_template_id        TEXT,
  workflow_template_version   TEXT,
  current_step_key            TEXT,
  requires_approval_on        TEXT,
  budget_tokens_cap           INTEGER,
  budget_usd_cap              REAL,
  budget_usd_soft_cap         REAL,
  budget_runtime_seconds_cap  INTEGER,
  budget_soft_warned          INTEGER DEFAULT 0,
  model_override              TEXT,
  intent_embedding            BLOB,
  created_by_principal_id     TEXT,
  created_at                  DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at                  DATETIME DEFAULT CURRENT_TIMESTAMP,
  source_conversation_id      TEXT,
  source_channel              TEXT,
  UNIQUE (board_id, idempotency_key)
);
)sql";
  return sql;
}

// The six indexes of `tasks`; script 003 creates them (and the triggers
// below) again because dropping the old table dropped them.
constexpr std::string_view kTasksIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_tasks_board_status ON tasks(board_id, status);
CREATE INDEX IF NOT EXISTS idx_tasks_assignee ON tasks(assignee);
CREATE INDEX IF NOT EXISTS idx_tasks_status_ready ON tasks(status) WHERE status = 'ready';
CREATE INDEX IF NOT EXISTS idx_tasks_claim_lock ON tasks(claim_lock) WHERE claim_lock IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_tasks_tenant ON tasks(tenant_id);
CREATE INDEX IF NOT EXISTS idx_tasks_pending_approval ON tasks(status) WHERE status = 'pending_approval';
)sql";

// tasks_fts keeps its own copy of title and body, joined to a task by task_id, and these triggers
// keep the two in step. The update trigger fires only for statements that set title or body, so
// status changes and heartbeats leave the index alone. It replaces the entry by deleting and
// inserting, and a NULL body is indexed as empty text.
constexpr std::string_view kFtsTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS tasks_fts_insert AFTER INSERT ON tasks BEGIN
  INSERT INTO tasks_fts (task_id, title, body) VALUES (new.id, new.title, COALESCE(new.body, ''));
END;
CREATE TRIGGER IF NOT EXISTS tasks_fts_update AFTER UPDATE OF title, body ON tasks BEGIN
  DELETE FROM tasks_fts WHERE task_id = old.id;
  INSERT INTO tasks_fts (task_id, title, body) VALUES (new.id, new.title, COALESCE(new.body, ''));
END;
CREATE TRIGGER IF NOT EXISTS tasks_fts_delete AFTER DELETE ON tasks BEGIN
  DELETE FROM tasks_fts WHERE task_id = old.id;
END;
)sql";

constexpr std::string_view kBoards = R"sql(
PRAGMA trusted_schema = ON;

CREATE TABLE IF NOT EXISTS boards (
  id                 TEXT PRIMARY KEY,
  display_name       TEXT NOT NULL,
  description        TEXT,
  icon               TEXT,
  tenant_id          TEXT NOT NULL DEFAULT 'self',
  is_current         INTEGER NOT NULL DEFAULT 0,
  archived_at        DATETIME,
  federation_host    TEXT,
  federation_key_id  TEXT,
  created_at         DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_boards_tenant ON boards(tenant_id);
CREATE INDEX IF NOT EXISTS idx_boards_current ON boards(is_current) WHERE is_current = 1;
INSERT OR IGNORE INTO boards (id, display_name, is_current) VALUES ('default', 'Default', 1);
)sql";

// Deleting a task removes its runs, events, comments, links, subscriptions, usage and approvals by
// cascade, while an inbox entry stays with task_id set to NULL. AUTOINCREMENT keeps event ids from
// being reused, so last_event_id stays a valid cursor after deletions; its default 0 lies below
// the first id, 1. A NULL outcome passes its CHECK, which leaves room for a run that has not
// ended; the other values must match run_outcome_text. The link CHECK bars only a task linked to
// itself: (A,B) and (B,A) can both be stored.
constexpr std::string_view kChildTables = R"sql(
CREATE TABLE IF NOT EXISTS task_runs (
  id             TEXT PRIMARY KEY,
  task_id        TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  attempt_no     INTEGER NOT NULL,
  profile        TEXT,
  step_key       TEXT,
  worker_pid     INTEGER,
  started_at     DATETIME DEFAULT CURRENT_TIMESTAMP,
  ended_at       DATETIME,
  outcome        TEXT CHECK (outcome IN ('completed','blocked','crashed','timed_out',
                                         'spawn_failed','gave_up','reclaimed','budget_exceeded')),
  summary        TEXT,
  metadata_json  TEXT,
  error          TEXT,
  tokens_used    INTEGER DEFAULT 0,
  usd_spent      REAL DEFAULT 0,
  log_path       TEXT,
  UNIQUE (task_id, attempt_no)
);
CREATE INDEX IF NOT EXISTS idx_task_runs_task ON task_runs(task_id);
CREATE INDEX IF NOT EXISTS idx_task_runs_outcome ON task_runs(outcome);

CREATE TABLE IF NOT EXISTS task_events (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id       TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  run_id        TEXT REFERENCES task_runs(id),
  kind          TEXT NOT NULL,
  payload_json  TEXT,
  actor         TEXT,
  created_at    DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_task_events_task ON task_events(task_id, id);
CREATE INDEX IF NOT EXISTS idx_task_events_kind ON task_events(kind);
CREATE INDEX IF NOT EXISTS idx_task_events_run ON task_events(run_id) WHERE run_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS task_comments (
  id                   INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id              TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  body                 TEXT NOT NULL,
  author_principal_id  TEXT,
  author_label         TEXT,
  in_reply_to          INTEGER REFERENCES task_comments(id),
  created_at           DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_task_comments_task ON task_comments(task_id, id);

CREATE TABLE IF NOT EXISTS task_links (
  parent_id  TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  child_id   TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  PRIMARY KEY (parent_id, child_id),
  CHECK (parent_id != child_id)
);
CREATE INDEX IF NOT EXISTS idx_task_links_parent ON task_links(parent_id);
CREATE INDEX IF NOT EXISTS idx_task_links_child ON task_links(child_id);

CREATE TABLE IF NOT EXISTS board_notify_subs (
  id                    INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id               TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  delivery_target       TEXT NOT NULL,
  last_event_id         INTEGER DEFAULT 0,
  consecutive_failures  INTEGER DEFAULT 0,
  created_at            DATETIME DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (task_id, delivery_target)
);
CREATE INDEX IF NOT EXISTS idx_board_notify_subs_task ON board_notify_subs(task_id);
CREATE INDEX IF NOT EXISTS idx_board_notify_subs_target ON board_notify_subs(delivery_target);

CREATE TABLE IF NOT EXISTS task_usage (
  id                 INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id            TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  run_id             TEXT REFERENCES task_runs(id),
  model              TEXT NOT NULL,
  provider           TEXT NOT NULL,
  prompt_tokens      INTEGER NOT NULL DEFAULT 0,
  completion_tokens  INTEGER NOT NULL DEFAULT 0,
  usd_estimate       REAL NOT NULL DEFAULT 0,
  latency_ms         INTEGER,
  created_at         DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_task_usage_task ON task_usage(task_id);
CREATE INDEX IF NOT EXISTS idx_task_usage_run ON task_usage(run_id) WHERE run_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS board_approvals (
  id                       TEXT PRIMARY KEY,
  task_id                  TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  transition_label         TEXT NOT NULL,
  requested_at             DATETIME DEFAULT CURRENT_TIMESTAMP,
  expires_at               DATETIME,
  decision                 TEXT DEFAULT 'pending'
                           CHECK (decision IN ('pending','approved','rejected','expired')),
  decided_at               DATETIME,
  decided_by_principal_id  TEXT,
  decided_via              TEXT,
  reason                   TEXT,
  notified_targets_json    TEXT
);
CREATE INDEX IF NOT EXISTS idx_board_approvals_task ON board_approvals(task_id);
CREATE INDEX IF NOT EXISTS idx_board_approvals_pending ON board_approvals(decision) WHERE decision = 'pending';

CREATE TABLE IF NOT EXISTS gateway_in_app_inbox (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  principal_id  TEXT NOT NULL,
  kind          TEXT NOT NULL,
  task_id       TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  payload_json  TEXT NOT NULL,
  read_at       DATETIME,
  created_at    DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_inbox_unread ON gateway_in_app_inbox(principal_id, read_at) WHERE read_at IS NULL;

CREATE VIRTUAL TABLE IF NOT EXISTS tasks_fts USING fts5(
  task_id UNINDEXED, title, body, tokenize = 'porter unicode61'
);
)sql";

// OR IGNORE keeps the first install_at when the script runs again. Its value is UTC with a 'T',
// milliseconds and a final 'Z', whereas CURRENT_TIMESTAMP in the other columns gives a space,
// whole seconds and no zone, so the two forms do not compare as plain text.
constexpr std::string_view kMetadata = R"sql(
CREATE TABLE IF NOT EXISTS board_metadata (
  key         TEXT PRIMARY KEY,
  value       TEXT NOT NULL,
  updated_at  DATETIME DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO board_metadata (key, value)
  VALUES ('install_at', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
)sql";

// The order matters: the indexes and triggers on tasks need the table to exist, and tasks_fts
// comes with the child tables, before any insert can fire a trigger that writes to it.
std::string build_001() {
  std::string sql(kBoards);
  // Opens the parenthesis that the text of tasks_columns closes.
  sql += "\nCREATE TABLE IF NOT EXISTS tasks (";
  sql += tasks_columns(kStatuses001);
  sql += kTasksIndexes;
  sql += kChildTables;
  sql += kFtsTriggers;
  sql += kMetadata;
  return sql;
}

// Builds the new table beside the old one, copies, drops the old and renames the new. Child tables
// refer to "tasks" by name, so they find the rebuilt table after the rename; renaming the old
// table away first could make their references follow it.
std::string build_003() {
  // Without IF NOT EXISTS, a leftover tasks_new stops the script instead of receiving the rows a
  // second time.
  std::string sql = "CREATE TABLE tasks_new (";
  sql += tasks_columns(kStatuses003);
  // SELECT * pairs columns by position, not by name. A column added to tasks_columns would also
  // appear here, while a file installed earlier still has the shorter table, and the copy would
  // fail on the column count; two swapped columns would put values in the wrong place, often
  // without an error.
  sql += R"sql(
INSERT INTO tasks_new SELECT * FROM tasks;
DROP TABLE tasks;
ALTER TABLE tasks_new RENAME TO tasks;
)sql";
  // Must follow the DROP: while the old table exists its index names are taken, so IF NOT EXISTS
  // would skip each statement and the DROP would then remove the indexes.
  sql += kTasksIndexes;
  // Created after the copy, so the copied rows are not indexed twice. DROP TABLE fires no delete
  // triggers either, so the entries in tasks_fts survive the rebuild and still match by task_id.
  sql += kFtsTriggers;
  return sql;
}

}  // namespace

const std::string& script_001() {
  // Built once, on the first call, with initialisation that is thread-safe in C++; the returned
  // reference stays valid until static objects are destroyed at exit.
  static const std::string sql = build_001();
  return sql;
}

const std::string& script_002() {
  // The length check refuses empty text, '[]' and '{}', so a template needs some content in its
  // stages. UNIQUE on name counts archived templates too: archiving one does not free its name,
  // though it leaves the partial index.
  static const std::string sql = R"sql(
CREATE TABLE IF NOT EXISTS board_templates (
  id                       TEXT PRIMARY KEY,
  name                     TEXT NOT NULL UNIQUE,
  version                  TEXT NOT NULL DEFAULT '1.0.0',
  description              TEXT,
  stages_json              TEXT NOT NULL,
  created_by_principal_id  TEXT,
  created_at               DATETIME DEFAULT CURRENT_TIMESTAMP,
  archived_at              DATETIME,
  CHECK (length(stages_json) > 2)
);
CREATE INDEX IF NOT EXISTS idx_board_templates_active ON board_templates(name) WHERE archived_at IS NULL;
)sql";
  return sql;
}

const std::string& script_003() {
  static const std::string sql = build_003();
  return sql;
}

}  // namespace orv::board::migrate
