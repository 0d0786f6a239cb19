// Migrations 91 to 101 of the core file: stored secrets moved onto the
// install's own key (and marked when they cannot be read), removal of a
// retired server, and the tables and columns of connection health,
// conversation summaries, open loops, turn replays and the proactive loops.
#include "db/migrations/m091_101.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/migrations/m015_070_steps.h"
#include "db/migrations/migrations.h"
#include "db/migrations/script.h"
#include "project/root.h"
#include "util/text.h"

namespace orv::db {

using migration_steps::batch_then_version;
using migration_steps::version_row;

namespace {

struct Line {
  int version;
  std::string_view text;
};

constexpr std::array kLines = {
    Line{91, "Migration 091: credential key v2 + needs_reauth (SEC-4/RE-4)"},
    Line{92, "Migration 092: dalle server, tools and intent embeddings removed"},
    Line{93, "Migration 093: automations.max_events_per_run (PLAN-AUTOMATIONS P2)"},
    Line{94, "Migration 094: work_logs.project_id (PLAN-CONTEXT-THAT-MAINTAINS-ITSELF P4)"},
    Line{95, "Migration 095: connection_health ledger (PLAN-CONNECTIONS-THAT-STAY-ALIVE P0)"},
    Line{96, "Migration 096: conversation_summaries (PLAN-LONG-CONVERSATION-CONTINUITY)"},
    Line{97, "Migration 097: open_loops + commitment_lane_state (PLAN-COMMITMENTS-LANE P0)"},
    Line{98, "Migration 098: turn_replays (PLAN-LOOPS P3)"},
    Line{99, "Migration 099: turn_replays.rubric (PLAN-LOOPS P3)"},
    Line{100,
         "Migration 100: lateness verdict columns + loop_findings (PLAN-PROACTIVE-LOOPS "
         "P0a/P0b)"},
    Line{101, "Migration 101: loop_watches (PLAN-PROACTIVE-LOOPS P0c)"},
};

// ---- 91: stored secrets onto the install key ----

namespace crypto = credential_crypto;

struct StoredValue {
  std::int64_t id;
  std::string value;
};

// A column that holds a secret, with the statements that read and rewrite
// it. Constants of this file only.
struct SecretColumn {
  std::string_view legacy_rows;  // rows whose value has the legacy prefix
  std::string_view stored_rows;  // rows with any non-empty value
  std::string_view write_value;  // ?1 id, ?2 the new stored value
};

constexpr SecretColumn kCredentialValues = {
    "SELECT id, credential_value FROM server_credentials WHERE credential_value LIKE 'enc:v1:%'",
    "SELECT id, credential_value FROM server_credentials WHERE credential_value IS NOT NULL AND "
    "credential_value <> ''",
    // A re-encrypted value is readable again, so any mark it carried goes.
    "UPDATE server_credentials SET credential_value = ?2, needs_reauth = 0, needs_reauth_reason = "
    "NULL, needs_reauth_at = NULL WHERE id = ?1",
};

// Client secrets have no re-authorisation mark: one that cannot be decrypted
// is left as it is and reported.
constexpr std::array kClientSecrets = {
    SecretColumn{
        "SELECT id, client_secret FROM oauth_configs WHERE client_secret LIKE 'enc:v1:%'",
        "SELECT id, client_secret FROM oauth_configs WHERE client_secret IS NOT NULL AND "
        "client_secret <> ''",
        "UPDATE oauth_configs SET client_secret = ?2 WHERE id = ?1",
    },
    SecretColumn{
        "SELECT id, client_secret FROM dynamic_oauth_clients WHERE client_secret LIKE 'enc:v1:%'",
        "SELECT id, client_secret FROM dynamic_oauth_clients WHERE client_secret IS NOT NULL AND "
        "client_secret <> ''",
        "UPDATE dynamic_oauth_clients SET client_secret = ?2 WHERE id = ?1",
    },
};

constexpr std::string_view kMarkCredential =
    "UPDATE server_credentials SET needs_reauth = 1, needs_reauth_reason = ?2, needs_reauth_at = "
    "COALESCE(needs_reauth_at, CURRENT_TIMESTAMP) WHERE id = ?1";

// Read in full before any row is rewritten.
Result<std::vector<StoredValue>> read_values(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  std::vector<StoredValue> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    rows.push_back({st->column_int(0), st->column_text(1)});
  }
  return rows;
}

// Bytes that are not UTF-8 stay as they are: sealed, they would no longer
// read back (the plaintext of a sealed value must be text).
bool is_clear_text(std::string_view value) {
  return !value.starts_with(crypto::kInstallPrefix) && !value.starts_with(crypto::kLegacyPrefix) &&
         util::is_valid_utf8(value);
}

// The folder of the file being migrated; nothing for a file without a name
// (in memory, temporary).
std::optional<std::filesystem::path> migrated_file_folder(Connection& c) {
  auto file = c.query_optional_text("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!file || !*file || (*file)->empty()) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(**file).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

struct Counts {
  std::int64_t rewrapped = 0;
  std::int64_t marked = 0;              // credentials that cannot be decrypted
  std::int64_t unreadable_secrets = 0;  // client secrets that cannot be decrypted
  std::int64_t encrypted = 0;           // values that were stored in the clear
  std::int64_t left_clear = 0;          // values still in the clear: no key to seal them
};

// The install key, loaded only once something is to be sealed (a file
// without secrets never touches the key file), from the migrated file's own
// folder so the key lies beside the values it seals. A file without a
// folder (in memory, temporary) has no place for a key: its values stay as
// they are until a run on a real file seals them.
class SealingKey {
 public:
  explicit SealingKey(Connection& c) : c_(c) {}
  bool available() {
    if (!asked_) {
      asked_ = true;
      if (auto folder = migrated_file_folder(c_)) root_ = project::Root{*folder};
      available_ = root_ && crypto::install_key(*root_).has_value();
    }
    return available_;
  }
  // The folder of the key; only asked for once available() has said yes.
  const project::Root& root() const { return *root_; }
  // Why there is no key, for the notice.
  std::string problem() const {
    if (!root_) return "the database has no folder to keep .orv/credential.key in";
    return crypto::install_key_problem(*root_).value_or("the cipher refused them");
  }

 private:
  Connection& c_;
  bool asked_ = false;
  bool available_ = false;
  std::optional<project::Root> root_;
};

// Legacy values of one column: re-encrypted under the install key where it
// is available, and marked (credentials) or counted (client secrets) where
// they no longer decrypt. Without the install key a readable legacy value
// stays as it is.
Status move_legacy_values(Connection& c, const SecretColumn& column, bool markable,
                          SealingKey& key, Counts& counts) {
  auto rows = read_values(c, column.legacy_rows);
  if (!rows) return fail(rows.error());
  for (const StoredValue& row : *rows) {
    if (!row.value.starts_with(crypto::kLegacyPrefix)) continue;  // LIKE folds letter case
    std::optional<std::string> reason;
    std::optional<std::string> rewrapped;
    if (!key.available()) {
      crypto::DecryptOutcome read = crypto::decrypt_without_install_key(row.value);
      if (auto* u = std::get_if<crypto::Unreadable>(&read)) reason = u->reason;
    } else {
      crypto::RewrapOutcome outcome = crypto::rewrap_legacy(key.root(), row.value);
      if (auto* u = std::get_if<crypto::Unreadable>(&outcome)) reason = u->reason;
      if (auto* r = std::get_if<crypto::Rewrapped>(&outcome)) rewrapped = std::move(r->value);
    }
    if (rewrapped) {
      if (auto n = c.execute(column.write_value, row.id, *rewrapped); !n) return fail(n.error());
      ++counts.rewrapped;
    } else if (reason && markable) {
      if (auto n = c.execute(kMarkCredential, row.id, *reason); !n) return fail(n.error());
      ++counts.marked;
    } else if (reason) {
      ++counts.unreadable_secrets;
    }
  }
  return {};
}

// Values from before encryption, sealed now when the install key is there,
// and counted as left in the clear when it is not.
Status encrypt_clear_values(Connection& c, const SecretColumn& column, SealingKey& key,
                            Counts& counts) {
  auto rows = read_values(c, column.stored_rows);
  if (!rows) return fail(rows.error());
  for (const StoredValue& row : *rows) {
    if (!is_clear_text(row.value)) continue;
    if (!key.available()) {
      ++counts.left_clear;
      continue;
    }
    auto sealed = crypto::encrypt_credential(key.root(), row.value);
    if (!sealed) {
      ++counts.left_clear;
      continue;
    }
    if (auto n = c.execute(column.write_value, row.id, *sealed); !n) return fail(n.error());
    ++counts.encrypted;
  }
  return {};
}

void notice(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void notice_sealed(std::int64_t encrypted) {
  notice(fmt::format(
      "[credential_crypto] Migration 091: encrypted {} secret(s) that were stored in the clear.",
      encrypted));
}

void notice_left_clear(std::int64_t left_clear, std::string_view problem) {
  notice(fmt::format(
      "[credential_crypto] Migration 091: {} secret(s) are still unsealed, stored in the clear, "
      "because there is no credential key: {}. They are sealed on the first run that has one.",
      left_clear, problem));
}

// ---- 92 ----

constexpr std::string_view kRemoveDalle = R"sql(
DELETE FROM tools WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM prompts WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM resources WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_credentials WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM oauth_configs WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM dynamic_oauth_clients WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM protected_resource_metadata WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_roots WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_sampling WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_notifications WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_progress WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM user_approvals WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM server_auto_approvals WHERE server_id IN (SELECT id FROM mcp_servers WHERE name = 'dalle');
DELETE FROM intent_embeddings WHERE server_name = 'dalle';
DELETE FROM intent_mappings WHERE server_name = 'dalle';
DELETE FROM mcp_servers WHERE name = 'dalle';
)sql";

}  // namespace

std::string_view migration_message_091_101(int version) {
  for (const Line& line : kLines)
    if (line.version == version) return line.text;
  return {};
}

// Runs inside the runner's transaction, so a failure anywhere undoes the
// columns and every rewritten row together; only a key file it created
// stays (unused keys do no harm, and the next run reads the same one).
//
// Without a key to seal them, secrets stored in the clear stay so, and the
// migration does not record itself: the runner (which decides 91 by its own
// row) and the fast path's check of that row bring it back on every open
// until a key can be made or read and the values are sealed. Its schema part
// (three columns, one index) is repeatable: each column is probed, the index
// is created only when missing.
Status run_migration_091(Connection& c) {
  for (auto [column, declaration] :
       {std::pair{"needs_reauth", "INTEGER NOT NULL DEFAULT 0"},
        std::pair{"needs_reauth_reason", "TEXT"}, std::pair{"needs_reauth_at", "TEXT"}})
    if (auto st = add_column_if_missing(c, "server_credentials", column, declaration); !st)
      return st;
  if (auto st = c.execute_batch(
          "CREATE INDEX IF NOT EXISTS idx_server_credentials_needs_reauth ON server_credentials "
          "(needs_reauth) WHERE needs_reauth = 1");
      !st)
    return st;

  SealingKey key(c);
  Counts counts;
  std::optional<std::int64_t> left_legacy;
  if (crypto::legacy_key()) {
    if (auto st = move_legacy_values(c, kCredentialValues, true, key, counts); !st) return st;
    for (const SecretColumn& column : kClientSecrets)
      if (auto st = move_legacy_values(c, column, false, key, counts); !st) return st;
  } else {
    // Only counted: without the token they cannot be read, so not moved.
    // GLOB, unlike LIKE, keeps the prefix's letter case, as the reader does.
    auto n = c.query_int(
        "SELECT COUNT(*) FROM server_credentials WHERE credential_value GLOB 'enc:v1:*'");
    if (n && *n > 0) left_legacy = *n;
  }

  if (auto st = encrypt_clear_values(c, kCredentialValues, key, counts); !st) return st;
  for (const SecretColumn& column : kClientSecrets)
    if (auto st = encrypt_clear_values(c, column, key, counts); !st) return st;

  if (counts.left_clear == 0)
    if (auto st = version_row(c, 91); !st) return st;

  // Written once every statement of the migration has succeeded.
  if (counts.rewrapped > 0 || counts.marked > 0)
    notice(fmt::format(
        "[credential_crypto] Migration 091: rewrapped {} credential(s) onto the local key; {} could "
        "not be decrypted and are marked needs_reauth.",
        counts.rewrapped, counts.marked));
  if (counts.unreadable_secrets > 0)
    notice(fmt::format(
        "[credential_crypto] Migration 091: {} OAuth client secret(s) could not be decrypted and "
        "are left as they are; enter them again for those servers.",
        counts.unreadable_secrets));
  if (counts.encrypted > 0) notice_sealed(counts.encrypted);
  if (counts.left_clear > 0) notice_left_clear(counts.left_clear, key.problem());
  if (left_legacy)
    notice(fmt::format(
        "[credential_crypto] Migration 091: {} credential(s) still use the old account-token key, "
        "and no token is set in this process \u2014 leaving them alone. They stay readable while "
        "ORV_TOKEN (or QO_TOKEN) holds that token; nothing converts them later, so enter them "
        "again to move them onto the local key.",
        *left_legacy));
  return {};
}

Result<ClearSecrets> seal_clear_secrets(Connection& c) {
  SealingKey key(c);
  Counts counts;
  if (auto st = encrypt_clear_values(c, kCredentialValues, key, counts); !st) return fail(st.error());
  for (const SecretColumn& column : kClientSecrets)
    if (auto st = encrypt_clear_values(c, column, key, counts); !st) return fail(st.error());
  ClearSecrets out;
  out.sealed = counts.encrypted;
  out.left_clear = counts.left_clear;
  if (out.left_clear > 0) out.problem = key.problem();
  return out;
}

void report_clear_secrets(const ClearSecrets& outcome) {
  if (outcome.sealed > 0) notice_sealed(outcome.sealed);
  if (outcome.left_clear > 0) notice_left_clear(outcome.left_clear, outcome.problem);
}

// Rows that name the server without a cascade (tools, prompts, resources)
// go first, so the server row can go with foreign keys enforced; the rows
// that would cascade are cleared by name too, so a connection without
// foreign keys leaves none of the server's secrets behind.
Status run_migration_092(Connection& c) { return batch_then_version(c, kRemoveDalle, 92); }

Status run_migration_093(Connection& c) {
  if (auto st = add_column_if_missing(c, "automations", "max_events_per_run", "INTEGER DEFAULT 5");
      !st)
    return st;
  return version_row(c, 93);
}

Status run_migration_094(Connection& c) {
  if (auto st = add_column_if_missing(c, "work_logs", "project_id", "TEXT"); !st) return st;
  return batch_then_version(c,
                            "CREATE INDEX IF NOT EXISTS idx_work_logs_project_ts ON work_logs "
                            "(project_id, timestamp DESC);",
                            94);
}

Status run_migration_095(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS connection_health (
    server_id INTEGER PRIMARY KEY REFERENCES mcp_servers(id) ON DELETE CASCADE,
    state TEXT NOT NULL,
    reason TEXT,
    cred_expires_at TEXT,
    cred_lifetime_s INTEGER,
    refresh_outcome TEXT,
    last_ok_call_at TEXT,
    last_err_call_at TEXT,
    probe_outcome TEXT,
    probe_at TEXT,
    computed_at TEXT NOT NULL
);
)sql",
                            95);
}

Status run_migration_096(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS conversation_summaries (
    conversation_id TEXT PRIMARY KEY,
    covered_through_msg_id INTEGER NOT NULL,
    covered_count INTEGER NOT NULL,
    summary_json TEXT NOT NULL,
    text TEXT NOT NULL,
    chars INTEGER NOT NULL,
    model TEXT NOT NULL,
    source_hash TEXT NOT NULL,
    dropped_items INTEGER NOT NULL DEFAULT 0,
    judge_ok INTEGER,
    judge_total INTEGER,
    updated_at TEXT NOT NULL
);
)sql",
                            96);
}

Status run_migration_097(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS open_loops (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    ref TEXT,
    source_turn TEXT,
    host_opened TEXT NOT NULL,
    opened_at TEXT NOT NULL,
    due_at TEXT,
    closed_at TEXT,
    closed_by TEXT,
    snoozes TEXT
);
CREATE INDEX IF NOT EXISTS idx_open_loops_open ON open_loops (kind, closed_at, due_at);
CREATE INDEX IF NOT EXISTS idx_open_loops_source ON open_loops (source_turn);
CREATE TABLE IF NOT EXISTS commitment_lane_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_event_id INTEGER NOT NULL DEFAULT 0,
    turns_seen INTEGER NOT NULL DEFAULT 0,
    calls INTEGER NOT NULL DEFAULT 0,
    last_cycle_at TEXT
);
INSERT OR IGNORE INTO commitment_lane_state (id) VALUES (1);
)sql",
                            97);
}

Status run_migration_098(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS turn_replays (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    turn_id TEXT NOT NULL,
    ablated_lane TEXT NOT NULL,
    changed TEXT NOT NULL,
    judge TEXT,
    provider TEXT,
    at TEXT NOT NULL,
    UNIQUE(turn_id, ablated_lane)
);
CREATE INDEX IF NOT EXISTS idx_turn_replays_at ON turn_replays (at);
)sql",
                            98);
}

// Also run again by the runner's repair check when the column is missing on
// a later version, so both steps are safe a second time; the index is made
// whether or not this run added the column.
Status run_migration_099(Connection& c) {
  if (auto st = add_column_if_missing(c, "turn_replays", "rubric", "INTEGER NOT NULL DEFAULT 1");
      !st)
    return st;
  return batch_then_version(
      c, "CREATE INDEX IF NOT EXISTS idx_turn_replays_rubric_at ON turn_replays (rubric, at);", 99);
}

Status run_migration_100(Connection& c) {
  if (auto st = add_column_if_missing(c, "scheduled_task_runs", "lateness_graded",
                                      "INTEGER NOT NULL DEFAULT 0");
      !st)
    return st;
  if (auto st = add_column_if_missing(c, "scheduled_task_runs", "lateness_verdict", "TEXT"); !st)
    return st;
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS loop_findings (
    id TEXT PRIMARY KEY,
    loop_name TEXT NOT NULL,
    severity TEXT NOT NULL,
    subject TEXT NOT NULL,
    title TEXT NOT NULL,
    detail TEXT,
    evidence_json TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    occurrences INTEGER NOT NULL DEFAULT 1,
    state TEXT NOT NULL DEFAULT 'open',
    resolved_at TEXT,
    resolution TEXT
);
CREATE INDEX IF NOT EXISTS idx_loop_findings_open ON loop_findings (state, severity, last_seen DESC) WHERE state = 'open';
CREATE INDEX IF NOT EXISTS idx_loop_findings_loop ON loop_findings (loop_name, last_seen DESC);
)sql",
                            100);
}

Status run_migration_101(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS loop_watches (
    id TEXT PRIMARY KEY,
    loop_name TEXT NOT NULL,
    subject TEXT NOT NULL,
    trigger_kind TEXT NOT NULL,
    fire_at TEXT,
    event_kind TEXT,
    payload_json TEXT,
    armed_at TEXT NOT NULL,
    fired_at TEXT,
    state TEXT NOT NULL DEFAULT 'armed'
);
CREATE INDEX IF NOT EXISTS idx_loop_watches_due ON loop_watches (fire_at) WHERE state = 'armed';
CREATE INDEX IF NOT EXISTS idx_loop_watches_evt ON loop_watches (event_kind) WHERE state = 'armed';
CREATE INDEX IF NOT EXISTS idx_loop_watches_fired ON loop_watches (loop_name, fired_at);
)sql",
                            101);
}

}  // namespace orv::db
