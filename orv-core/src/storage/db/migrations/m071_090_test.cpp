// Migrations 71 to 90 on real files brought to version 70 by the runner:
// the tables, columns and indexes they lay down, that each applied again
// changes nothing, that an older file ends with the same shape as a new one,
// and that their seeds and back-fills leave what the person set alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations/migrations.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using Strings = std::vector<std::string>;
using Body = orv::testing::MigrationBody;
using orv::testing::apply;
using orv::testing::exec;
using orv::testing::migrate_until;
using orv::testing::one;
using orv::testing::open_core;
using orv::testing::row_counts;
using orv::testing::squeeze;
using orv::testing::texts;

// Keeps the number beside the body, so that a loop over the list can stop at a migration, find
// one, or name it in a failure.
struct Numbered {
  int number;
  Body body;
};

// In the runner's order: 89 comes after 90.
const std::vector<Numbered> kMine = {
    {71, run_migration_071}, {72, run_migration_072}, {73, run_migration_073},
    {74, run_migration_074}, {75, run_migration_075}, {76, run_migration_076},
    {77, run_migration_077}, {78, run_migration_078}, {79, run_migration_079},
    {80, run_migration_080}, {81, run_migration_081}, {82, run_migration_082},
    {83, run_migration_083}, {84, run_migration_084}, {85, run_migration_085},
    {86, run_migration_086}, {87, run_migration_087}, {88, run_migration_088},
    {90, run_migration_090}, {89, run_migration_089},
};

// Hands the batch's status back instead of judging it, so a test can expect a statement to be
// refused.
Status exec_status(Database& db, std::string_view sql) {
  return db.with([&](Connection& c) { return c.execute_batch(sql); });
}

// One table's columns in order: name type notnull default pk.
std::string columns(Database& db, const std::string& table) {
  std::string out;
  // A NULL in a || chain makes the whole text NULL, hence the ifnull for columns without a
  // default. For example, hit_count of router_cache reads "hit_count INTEGER 1 0 0": not null,
  // default 0, not in the key.
  for (const auto& col :
       texts(db,
             "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') "
             "|| ' ' || pk FROM pragma_table_info('" +
                 table + "') ORDER BY cid")) {
    if (!out.empty()) out += ", ";
    out += col;
  }
  return out;
}

// sqlite_master (whitespace-normalised) and every table's columns, sorted.
Strings schema(Database& db) {
  Strings out;
  // SQLite stores no CREATE text for the indexes it makes itself for UNIQUE and PRIMARY KEY, so
  // their sql is NULL and is read as empty.
  for (const auto& row :
       texts(db, "SELECT type || '|' || name || '|' || ifnull(sql, '') FROM sqlite_master"))
    out.push_back(squeeze(row));
  // The column lines stand beside the CREATE text so that two tables whose text differs can still
  // be compared by what they hold.
  for (const auto& table : texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'"))
    out.push_back(table + ": " + columns(db, table));
  // Sorting takes out the order of creation, which may differ between an older file and a new one.
  std::sort(out.begin(), out.end());
  return out;
}

// Row counts of every table, the routing rows, the servers and the salt.
Strings contents(Database& db) {
  Strings out = row_counts(db);
  // Whole rows and not just their count, because a seed that overwrites a keyword leaves the count
  // as it was.
  for (const auto& row :
       texts(db,
             "SELECT keyword || '|' || server_name || '|' || ifnull(tool_name, '-') || '|' || "
             "priority || '|' || ifnull(tool_parameters, '-') FROM intent_mappings "
             "ORDER BY keyword"))
    out.push_back(row);
  // session_config must stay the last field: the test that applies everything again replaces
  // whatever follows the last '|'.
  for (const auto& row :
       texts(db,
             "SELECT name || '|' || command || '|' || args || '|' || ifnull(active, '-') || '|' "
             "|| ifnull(session_config, '-') FROM mcp_servers ORDER BY name"))
    out.push_back(row);
  // The salt itself is included because a salt made anew would leave the table's row count
  // unchanged.
  out.push_back(one(db, "SELECT arg_salt FROM mcp_audit_meta"));
  return out;
}

// Sorted by number, not by when the rows were written, so 89 comes before 90 here although it is
// applied after it.
std::vector<int> versions_from(Database& db, int first) {
  std::vector<int> out;
  for (const auto& v : texts(db, "SELECT version FROM schema_version WHERE version >= " +
                                     std::to_string(first) + " ORDER BY version"))
    out.push_back(std::stoi(v));
  return out;
}

// Applies mine from 71 in the runner's order, up to and including `last`
// (in that order, so `last` = 90 leaves 89 out).
void apply_through(Database& db, int last) {
  // A number that is not in the list never stops the loop, so the whole list is applied. The same
  // happens with 89, which is the last entry.
  for (const auto& m : kMine) {
    SCOPED_TRACE(m.number);
    auto st = apply(db, m.body);
    // A failed ASSERT returns from this helper only. The calling test carries on with the file as
    // far as it got.
    ASSERT_TRUE(st) << st.error().message();
    // Checked after the migration has run, which is what makes `last` inclusive.
    if (m.number == last) return;
  }
}

// Gives an empty body for a number outside the list, so callers must pass one that kMine holds.
Body body_of(int number) {
  for (const auto& m : kMine)
    if (m.number == number) return m.body;
  return nullptr;
}

// Gives each test a directory of its own and files already at version 70, so that a test begins
// right before the first migration it is about.
class Migrations71To90Test : public ::testing::Test {
 protected:
  // The environment belongs to the process. A DEBUG left set by one test would make the migrations
  // of the next ones in the same run report their lines.
  void TearDown() override { unsetenv("DEBUG"); }

  // Different names give different files in the one directory, which lets a test hold two
  // databases side by side.
  std::filesystem::path file(std::string_view name) const { return dir_.path() / name; }

  // The base schema and the runner up to 70, with `before` run on the empty
  // file first (an older file's tables).
  DatabasePtr at_70(std::string_view name = "orv-core.db", std::string_view before = "") {
    // `before` has to run while the file is still empty: its tables must be there when the base
    // schema is laid down, as they would be in an older file.
    auto db = open_core(file(name));
    if (!before.empty()) exec(*db, before);
    migrate_until(*db, 70);
    return db;
  }

  // The databases are locals of the test bodies, so they are released before this member is
  // destroyed.
  orv::testing::TempDir dir_;
};

// Compares the final shape after the whole list with fixed text, then tries the constraints by
// inserting rows that must be refused.
TEST_F(Migrations71To90Test, LayDownTheirTablesColumnsAndIndexes) {
  auto db = at_70();
  // 89 ends the runner's order, so this applies all twenty, 90 included.
  apply_through(*db, 89);

  // Every number from 71 to 90 must be recorded, with no gap and none above.
  std::vector<int> expected;
  for (int v = 71; v <= 90; ++v) expected.push_back(v);
  EXPECT_EQ(versions_from(*db, 71), expected);

  // Each entry reads name, type, not-null flag, default, place in the key. In extraction_queue,
  // "source TEXT 1 - 1" and "conversation_id TEXT 1 - 2" are the first and second part of one key.
  // The texts show the end state, so mcp_clients already has the rate_limit_per_min of 82 and
  // turn_receipts the lanes of 88.
  const std::map<std::string, std::string> kTables = {
      {"router_cache",
       "cache_key TEXT 0 - 1, prompt_hash TEXT 1 - 0, context_hash TEXT 1 - 0, decision_json "
       "TEXT 1 - 0, model TEXT 1 - 0, created_at INTEGER 1 - 0, hit_count INTEGER 1 0 0"},
      {"router_log",
       "id INTEGER 0 - 1, prompt_hash TEXT 1 - 0, context_hash TEXT 1 - 0, prompt_preview TEXT 0 "
       "- 0, decision_json TEXT 1 - 0, action TEXT 1 - 0, target TEXT 0 - 0, confidence INTEGER 1 "
       "- 0, tier TEXT 1 - 0, source TEXT 1 - 0, accepted INTEGER 0 - 0, follow_up_correction "
       "TEXT 0 - 0, ts INTEGER 1 - 0"},
      {"skill_embeddings",
       "id INTEGER 0 - 1, skill_name TEXT 1 - 0, source_type TEXT 1 - 0, source_text TEXT 1 - 0, "
       "embedding BLOB 1 - 0, content_hash TEXT 0 - 0, created_at DATETIME 0 CURRENT_TIMESTAMP 0"},
      {"skill_metrics",
       "skill_name TEXT 0 - 1, invocations INTEGER 0 0 0, successes INTEGER 0 0 0, failures "
       "INTEGER 0 0 0, last_used DATETIME 0 - 0, avg_step_count REAL 0 - 0, rolling_success_rate "
       "REAL 0 - 0"},
      {"skill_audit_log",
       "id INTEGER 0 - 1, at DATETIME 0 CURRENT_TIMESTAMP 0, skill_name TEXT 1 - 0, from_state "
       "TEXT 0 - 0, to_state TEXT 0 - 0, actor TEXT 0 - 0, reason TEXT 0 - 0, detail TEXT 0 - 0"},
      {"skill_practice_queue",
       "id INTEGER 0 - 1, gap_hash TEXT 1 - 0, gap_label TEXT 1 - 0, practice_prompt TEXT 1 - 0, "
       "source_size INTEGER 1 1 0, status TEXT 1 'pending' 0, created_at DATETIME 0 "
       "CURRENT_TIMESTAMP 0, enqueued_at DATETIME 0 - 0, last_outcome TEXT 0 - 0"},
      {"extraction_queue",
       "source TEXT 1 - 1, conversation_id TEXT 1 - 2, span_start INTEGER 1 0 0, span_end "
       "INTEGER 1 0 0, state TEXT 1 'pending' 0, attempts INTEGER 1 0 0, last_error TEXT 0 - 0, "
       "facts_written INTEGER 1 0 0, created_at TEXT 1 datetime('now') 0, updated_at TEXT 1 "
       "datetime('now') 0"},
      {"mcp_clients",
       "id INTEGER 0 - 1, client_id TEXT 1 - 0, label TEXT 1 - 0, token_hash TEXT 1 - 0, profile "
       "TEXT 1 'memory' 0, vault TEXT 1 'portable' 0, created_at TEXT 1 datetime('now') 0, "
       "last_seen_at TEXT 0 - 0, revoked_at TEXT 0 - 0, rate_limit_per_min INTEGER 0 - 0"},
      {"mcp_egress_audit",
       "id INTEGER 0 - 1, client_id TEXT 1 - 0, label TEXT 0 - 0, transport TEXT 1 - 0, profile "
       "TEXT 1 - 0, vault TEXT 1 - 0, tool TEXT 1 - 0, outcome TEXT 1 - 0, args_digest TEXT 0 - "
       "0, arg_bytes INTEGER 1 0 0, duration_ms INTEGER 0 - 0, at TEXT 1 datetime('now') 0"},
      {"mcp_audit_meta", "id INTEGER 0 - 1, arg_salt TEXT 1 - 0"},
      {"scheduled_task_runs",
       "id INTEGER 0 - 1, task_id INTEGER 1 - 0, task_name TEXT 1 - 0, scheduled_for TEXT 0 - 0, "
       "started_at TEXT 1 - 0, finished_at TEXT 0 - 0, status TEXT 1 - 0, reason TEXT 0 - 0, "
       "output_chars INTEGER 0 - 0, delivered_to TEXT 0 - 0, delivery_ok INTEGER 0 - 0, "
       "lateness_s INTEGER 0 - 0, meta TEXT 0 - 0"},
      {"turn_receipts",
       "id INTEGER 0 - 1, conversation_id TEXT 1 - 0, turn_id TEXT 0 - 0, at TEXT 1 - 0, "
       "memories_used INTEGER 1 0 0, memory_ids TEXT 0 - 0, degraded TEXT 0 - 0, lanes TEXT 0 - "
       "0"},
      {"agent_sessions",
       "session_key TEXT 0 - 1, host TEXT 1 'unknown' 0, cwd TEXT 0 - 0, branch TEXT 0 - 0, "
       "touched TEXT 0 - 0, turns INTEGER 1 0 0, first_seen TEXT 1 datetime('now') 0, last_seen "
       "TEXT 1 datetime('now') 0"},
      {"turn_events",
       "id INTEGER 0 - 1, turn_id TEXT 1 - 0, conversation_id TEXT 1 - 0, seq INTEGER 1 - 0, at "
       "TEXT 1 - 0, kind TEXT 1 - 0, lane TEXT 0 - 0, trust TEXT 0 - 0, provider TEXT 0 - 0, chars "
       "INTEGER 1 0 0, ms INTEGER 0 - 0, content_hash TEXT 1 - 0, payload TEXT 0 - 0, payload_ref "
       "TEXT 0 - 0, meta TEXT 0 - 0, source TEXT 1 'gateway' 0"},
      {"turn_event_blobs",
       "ref TEXT 0 - 1, kind TEXT 1 - 0, chars INTEGER 1 - 0, payload TEXT 0 - 0, first_seen TEXT "
       "1 - 0"},
  };
  // The whole text is compared, so an extra column or a changed order fails as well as a missing
  // one.
  for (const auto& [table, cols] : kTables) EXPECT_EQ(columns(*db, table), cols) << table;

  // Reads only the last n columns, newest first, for tables that were there before 71 and merely
  // gained columns. The place in the key is left out here.
  auto tail = [&](const std::string& table, int n) {
    return one(*db, "SELECT group_concat(d, ', ') FROM (SELECT name || ' ' || type || ' ' || "
                    "\"notnull\" || ' ' || ifnull(dflt_value, '-') AS d FROM pragma_table_info('" +
                        table + "') ORDER BY cid DESC LIMIT " + std::to_string(n) + ")");
  };
  // 71 adds consecutive_failures first and auto_disabled_at second, so the reversed list begins
  // with auto_disabled_at.
  EXPECT_EQ(tail("automations", 2), "auto_disabled_at TEXT 0 -, consecutive_failures INTEGER 0 0");
  EXPECT_EQ(tail("mcp_servers", 1), "session_config TEXT 0 -");
  // refresh_failures is declared not null with default 0, which lets it be added to a table that
  // already has rows. The error text may stay NULL.
  EXPECT_EQ(tail("server_credentials", 2),
            "refresh_last_error TEXT 0 -, refresh_failures INTEGER 1 0");

  // Every index: name, table and columns (DESC where declared).
  EXPECT_EQ(
      texts(*db,
            "SELECT m.name || ' ' || m.tbl_name || ' ' || (SELECT group_concat(x.name || "
            "CASE x.desc WHEN 1 THEN ' DESC' ELSE '' END, ',') FROM pragma_index_xinfo(m.name) x "
            "WHERE x.key = 1) FROM sqlite_master m WHERE m.type = 'index' AND m.sql IS NOT NULL "
            "AND m.tbl_name IN ('router_cache', 'router_log', 'skill_embeddings', "
            "'skill_audit_log', 'skill_practice_queue', 'extraction_queue', 'mcp_clients', "
            "'mcp_egress_audit', 'scheduled_task_runs', 'turn_receipts', 'agent_sessions', "
            "'turn_events') ORDER BY m.name"),
      (Strings{"idx_agent_sessions_live agent_sessions last_seen DESC,cwd",
               "idx_extraction_queue_state extraction_queue state",
               "idx_mcp_audit_at mcp_egress_audit at DESC",
               "idx_mcp_audit_client mcp_egress_audit client_id,at DESC",
               "idx_mcp_audit_outcome mcp_egress_audit outcome,at DESC",
               "idx_mcp_clients_active mcp_clients revoked_at",
               "idx_mcp_clients_token mcp_clients token_hash",
               "idx_practice_status skill_practice_queue status",
               "idx_router_cache_prompt router_cache prompt_hash",
               "idx_router_log_action router_log action",
               "idx_router_log_prompt router_log prompt_hash",
               "idx_router_log_ts router_log ts",
               "idx_skill_audit_name skill_audit_log skill_name",
               "idx_skill_emb_name skill_embeddings skill_name",
               "idx_str_status scheduled_task_runs status,started_at",
               "idx_str_task scheduled_task_runs task_id,started_at",
               "idx_turn_events_at turn_events at",
               "idx_turn_events_conv turn_events conversation_id,id",
               "idx_turn_events_turn turn_events turn_id,seq",
               "idx_turn_receipts_conv turn_receipts conversation_id,at"}));

  // The constraints the callers lean on.
  exec(*db,
       "INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, content_hash) "
       "VALUES ('t', 'c', 1, 'now', 'prompt', 'h')");
  // Turn, conversation and seq repeat the row above while time, kind and hash differ, so a turn
  // cannot hold two events at the same place.
  EXPECT_FALSE(exec_status(*db,
                           "INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, "
                           "content_hash) VALUES ('t', 'c', 1, 'later', 'reply', 'h2')"));
  // Id 2 is not taken, so the refusal does not come from a clash of primary keys.
  EXPECT_FALSE(exec_status(*db, "INSERT INTO mcp_audit_meta (id, arg_salt) VALUES (2, 'x')"));
  exec(*db, "INSERT INTO mcp_clients (client_id, label, token_hash) VALUES ('a', 'A', 'h')");
  // The second client has its own id and label and shares only the digest. Since clients are
  // looked up by digest, one digest must lead to one client.
  EXPECT_FALSE(exec_status(
      *db, "INSERT INTO mcp_clients (client_id, label, token_hash) VALUES ('b', 'B', 'h')"));
  exec(*db, "INSERT INTO skill_practice_queue (gap_hash, gap_label, practice_prompt) "
            "VALUES ('g', 'l', 'p')");
  // A new label and prompt do not make a new entry: the same gap_hash is enough for the insert to
  // be refused.
  EXPECT_FALSE(exec_status(*db, "INSERT INTO skill_practice_queue (gap_hash, gap_label, "
                                "practice_prompt) VALUES ('g', 'l2', 'p2')"));
}

// Takes a snapshot after the first pass, applies the whole list a second time and compares. This
// holds the IF NOT EXISTS clauses, the column probes and the conditions of the seeds to their
// purpose.
TEST_F(Migrations71To90Test, EachAppliedAgainChangesNothing) {
  auto db = at_70();
  apply_through(*db, 89);
  // Adds rows to tables that the migrations alter or fill. The server and the keyword are compared
  // field by field afterwards, the automation and the receipt through the row counts.
  exec(*db, R"(
    INSERT INTO automations (name, trigger_json, consecutive_failures) VALUES ('daily', '{}', 3);
    INSERT INTO mcp_servers (name, command, args, session_config) VALUES ('mine', 'node', '[]', '{"x": 1}');
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('my word', 'mine', 't', 5);
    INSERT INTO turn_receipts (conversation_id, at, lanes) VALUES ('c', 'now', '[]');
  )");
  // Both snapshots are taken after the inserts above, so the person's rows are part of what must
  // not change.
  const auto shape = schema(*db);
  const auto rows = contents(*db);
  for (const auto& m : kMine) {
    SCOPED_TRACE(m.number);
    auto st = apply(*db, m.body);
    ASSERT_TRUE(st) << st.error().message();
  }
  // A repeated ALTER or a second copy of an index would show here.
  EXPECT_EQ(schema(*db), shape);
  // The one change: 77 registers its server after 76's back-fill, so 76
  // applied again gives it the default as it does any unset server.
  auto expected = rows;
  // The brain row ends in "|-" in the first snapshot, and the part after the last '|' becomes the
  // default. Routing rows such as "brain overview|..." are not touched, since their keyword goes
  // on after "brain" and the prefix includes the '|'.
  for (auto& row : expected)
    if (row.starts_with("brain|")) row.replace(row.rfind('|') + 1, std::string::npos, R"({"requires_session": false})");
  EXPECT_EQ(contents(*db), expected);
}

// A file made before the skill registry had its lifecycle columns ends with
// the registry a new file has, and the columns default the old rows.
TEST_F(Migrations71To90Test, OlderSkillRegistryGainsTheColumnsOfANewOne) {
  // The new file serves as the measure, so the expected registry need not be written out here.
  auto fresh = at_70("fresh.db");
  apply_through(*fresh, 89);
  // The table is created before the base schema runs and lacks the six columns that 73 adds. Its
  // one row shows what the added columns give to data already there.
  auto old = at_70("old.db", R"(
    CREATE TABLE skills_registry (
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
        updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
    );
    INSERT INTO skills_registry (name, file_path) VALUES ('mine', '/s/mine/SKILL.md');
  )");
  // Makes sure the base schema and the first 70 migrations left the old table with its 13 columns.
  // If they had added the others, 73 would have nothing to do and the test would show nothing.
  ASSERT_EQ(one(*old, "SELECT COUNT(*) FROM pragma_table_info('skills_registry')"), "13");
  apply_through(*old, 89);
  // The columns are listed by position, so 73 has to add its six in the same order in which a new
  // file has them.
  EXPECT_EQ(columns(*old, "skills_registry"), columns(*fresh, "skills_registry"));
  // The row was written before the columns existed, so it reads their declared defaults.
  // provenance has none and is NULL, shown as '-'.
  EXPECT_EQ(one(*old, "SELECT lifecycle_state || '|' || origin || '|' || ifnull(provenance, '-') "
                      "FROM skills_registry"),
            "trusted|human|-");
  // Apart from the registry's own CREATE text, the two files agree.
  auto without_registry = [](Strings s) {
    // The prefix matches only the table's own sqlite_master row. Its indexes and its line of
    // columns stay in the comparison. SQLite appends an added column to the stored CREATE text, so
    // the wording can differ while the columns agree.
    std::erase_if(s, [](const std::string& row) { return row.starts_with("table|skills_registry|"); });
    return s;
  };
  // The rest must match exactly, which also shows that the old registry did not keep later
  // migrations from laying down their tables.
  EXPECT_EQ(without_registry(schema(*old)), without_registry(schema(*fresh)));
}

// Columns an older build may have added outside a transaction, one of a
// pair included: each migration adds what is missing and records itself.
TEST_F(Migrations71To90Test, GuardedColumnsTakeTheFileAsTheyFindIt) {
  // One file found in a given state, and how many columns the migration should still add to it.
  struct Case {
    int number;
    std::string before;        // run just before the migration
    std::string table;
    int added_columns;         // columns the migration adds on this file
  };
  // 71 and 89 each add a pair of columns. With one already present they must add just the other,
  // so 1 is expected, while 71 on an untouched file adds 2. 76, 82 and 88 add one column, so 0 is
  // left when it is already there.
  const std::vector<Case> cases = {
      {71, "ALTER TABLE automations ADD COLUMN consecutive_failures INTEGER DEFAULT 0",
       "automations", 1},
      {71, "", "automations", 2},
      {76, "ALTER TABLE mcp_servers ADD COLUMN session_config TEXT", "mcp_servers", 0},
      {82, "ALTER TABLE mcp_clients ADD COLUMN rate_limit_per_min INTEGER", "mcp_clients", 0},
      {88, "ALTER TABLE turn_receipts ADD COLUMN lanes TEXT", "turn_receipts", 0},
      {89,
       "ALTER TABLE server_credentials ADD COLUMN refresh_failures INTEGER NOT NULL DEFAULT 0",
       "server_credentials", 1},
  };
  // The migration's number would not do as a file name, because 71 occurs twice in the list.
  int index = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.number);
    auto db = at_70("case" + std::to_string(index++) + ".db");
    for (const auto& m : kMine) {
      // Stops before the migration under test, in the runner's order. For 89 this means that 90
      // has already been applied.
      if (m.number == k.number) break;
      ASSERT_TRUE(apply(*db, m.body));
    }
    if (!k.before.empty()) exec(*db, k.before);
    // Counted after the extra ALTER. If automations had n columns, the first case counts n + 1
    // here and must end with n + 2.
    const int before =
        std::stoi(one(*db, "SELECT COUNT(*) FROM pragma_table_info('" + k.table + "')"));
    auto st = apply(*db, body_of(k.number));
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(std::stoi(one(*db, "SELECT COUNT(*) FROM pragma_table_info('" + k.table + "')")),
              before + k.added_columns);
    // The version must be recorded even where no column was left to add. Otherwise the migration
    // would still look due.
    EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM schema_version WHERE version = " +
                           std::to_string(k.number)),
              "1");
  }
}

// Keywords that route to a live server stay with it; the seeds take only
// free keywords and those of servers that are gone. 78 corrects the console
// phrases an earlier 77 shipped and drops the three fuzzy ones.
TEST_F(Migrations71To90Test, KeywordSeedsLeaveLiveMappingsAlone) {
  // Sets up one keyword for each case the upsert tells apart, applies 75 to 78, then runs the
  // clean-up and counts what is left for each server.
  auto db = at_70();
  // Stops before 75, so that the rows below are in place when the first seeds arrive.
  apply_through(*db, 74);
  // 'notes' and 'brain' are registered, 'old-memory-server' is not, and 'orv-core' is the built-in
  // one without a row here. Two of the brain keywords point at a tool other than the console, to
  // show that the server's name alone does not decide.
  exec(*db, R"(
    INSERT INTO mcp_servers (name, command, args) VALUES ('notes', 'node', '[]'),
        ('brain', '/opt/brain/run', '["--mine"]');
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
        ('remember that', 'notes', 'append', 50, NULL),
        ('search my memory', 'old-memory-server', 'find', 10, NULL),
        ('store this', 'orv-core', 'qc_load_skill', 10, '{"skill_name": "stash"}'),
        ('memory timeline', 'notes', 'timeline', 7, NULL),
        ('open brain', 'brain', 'open_brain_console', 10, '{}'),
        ('show my brain', 'brain', 'brain_overview', 3, '{}'),
        ('brain map', 'brain', 'open_brain_console', 10, '{}'),
        ('memory map', 'brain', 'brain_graph', 10, '{}'),
        ('memory graph', 'brain', 'open_brain_console', 10, '{}');
  )");
  for (int n : {75, 76, 77, 78}) ASSERT_TRUE(apply(*db, body_of(n))) << n;

  // Shows one keyword's full mapping. Optional fields are read through ifnull, because a single
  // NULL would blank the whole text.
  auto route = [&](const std::string& keyword) {
    return one(*db,
               "SELECT server_name || '|' || ifnull(tool_name, '-') || '|' || priority || '|' || "
               "ifnull(tool_parameters, '-') FROM intent_mappings WHERE keyword = '" +
                   keyword + "'");
  };
  // 75: free and orphaned keywords become orv-recall's; live ones stay.
  EXPECT_EQ(route("what do I know about"), "orv-recall|search_memory|10|{}");
  // Its holder has no row in mcp_servers, so the upsert takes the keyword over along with tool,
  // priority and parameters.
  EXPECT_EQ(route("search my memory"), "orv-recall|search_memory|10|{}");
  EXPECT_EQ(route("read memory at"), "orv-recall|memory_get|10|{}");
  // 'notes' is registered, so the upsert's condition is false and nothing of the row changes,
  // neither its priority of 50 nor its NULL parameters.
  EXPECT_EQ(route("remember that"), "notes|append|50|-");
  // 'orv-core' is spared by name in the upsert. Going by mcp_servers alone, it would look like a
  // server that is gone.
  EXPECT_EQ(route("store this"), "orv-core|qc_load_skill|10|{\"skill_name\": \"stash\"}");
  // 77: the person's brain row stays as it was; its keywords are written.
  EXPECT_EQ(one(*db, "SELECT command || ' ' || args || ' ' || ifnull(description, '-') FROM "
                     "mcp_servers WHERE name = 'brain'"),
            "/opt/brain/run [\"--mine\"] -");
  // 77 finds brain already registered and its INSERT OR IGNORE passes over the row, yet the
  // keywords are still seeded for that name.
  EXPECT_EQ(route("brain overview"), "brain|brain_overview|10|{}");
  EXPECT_EQ(route("memory contradictions"), "brain|brain_conflicts|9|{}");
  // Although 77 has a seed for this keyword, it belongs to a live server and stays there.
  EXPECT_EQ(route("memory timeline"), "notes|timeline|7|-");
  // 78: the shipped console row is corrected, the same server's other tool
  // keeps its keyword, and only the fuzzy console phrases go.
  EXPECT_EQ(route("open brain"), "brain|open_brain_console|10|{\"open\": true}");
  // This keyword was free, so 77 wrote it with the open flag, and the refresh by 78 writes the
  // same values again.
  EXPECT_EQ(route("memory constellation"), "brain|open_brain_console|10|{\"open\": true}");
  // 78 seeds this phrase with refresh on, but the row names brain_overview and not the console.
  // Neither half of the upsert's condition holds, so priority 3 stays too.
  EXPECT_EQ(route("show my brain"), "brain|brain_overview|3|{}");
  // The DELETE in 78 asks for keyword, server and tool together. This row has another tool and is
  // kept.
  EXPECT_EQ(route("memory map"), "brain|brain_graph|10|{}");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM intent_mappings WHERE keyword IN ('brain map', "
                     "'memory graph')"),
            "0");

  // The clean-up after the migrations: orv-recall is not registered here,
  // so its keywords go; brain's stay because 77 registers the server.
  ASSERT_TRUE(delete_orphan_intent_mappings(*db));
  // Seeding does not ask whether its server is registered, so 75 can write rows that the clean-up
  // then removes.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'orv-recall'"), "0");
  // Eight of the nine brain seeds belong to brain, as 'memory timeline' stayed with notes. The
  // kept 'memory map' makes it nine.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'brain'"), "9");
  // The two are 'remember that' and 'memory timeline', the keywords the seeds would have liked to
  // take.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'notes'"), "2");
}

// Applies 76 twice: first to servers that have no setting at all, then to a mix of edited, bare
// and emptied values.
TEST_F(Migrations71To90Test, SessionBackfillFillsOnlyWhatNobodySet) {
  auto db = at_70();
  // Stops at 75, where session_config does not exist yet. The inserts below cannot name it, and
  // each row starts with NULL once 76 adds the column.
  apply_through(*db, 75);
  exec(*db, R"(
    INSERT INTO mcp_servers (name, command, args) VALUES
        ('chrome-devtools-mcp', 'npx', '[]'), ('orv-enhanced-thinking', 'node', '[]'),
        ('orv-llm-router', 'node', '[]'), ('plain', 'node', '[]'), ('blank', 'node', '[]'),
        ('tuned', 'node', '[]');
  )");
  ASSERT_TRUE(apply(*db, run_migration_076));
  auto config = [&](const std::string& name) {
    return one(*db, "SELECT ifnull(session_config, 'NULL') FROM mcp_servers WHERE name = '" +
                        name + "'");
  };
  // The updates for named servers run before the general one. In the other order this server would
  // get the bare default first, and its own update, which accepts only NULL or empty, would pass
  // it by.
  EXPECT_EQ(config("chrome-devtools-mcp"),
            R"({"requires_session": true, "startup_timeout_ms": 3000, "launch_args": ["--channel=stable"]})");
  EXPECT_EQ(config("orv-enhanced-thinking"),
            R"({"requires_session": false, "has_session_lifecycle": true, "session_start_tool": "start_thinking_session", "session_complete_tool": "complete_thinking_session"})");
  EXPECT_EQ(config("orv-llm-router"),
            R"({"requires_session": false, "is_fallback": true, "fallback_tool": "chat", "fallback_param": "message"})");
  // No update names this server, so only the last one, for whatever is still unset, reaches it.
  EXPECT_EQ(config("plain"), R"({"requires_session": false})");

  // Again on edited values: the person's stay, the bare default of the two
  // lifecycle servers is upgraded, and an emptied value is filled.
  exec(*db, R"(
    UPDATE mcp_servers SET session_config = '{"requires_session": true}' WHERE name = 'orv-enhanced-thinking';
    UPDATE mcp_servers SET session_config = '{"requires_session": false}' WHERE name = 'orv-llm-router';
    UPDATE mcp_servers SET session_config = '{"requires_session": false, "startup_timeout_ms": 9000}'
        WHERE name = 'chrome-devtools-mcp';
    UPDATE mcp_servers SET session_config = '' WHERE name = 'blank';
    UPDATE mcp_servers SET session_config = '{"requires_session": true}' WHERE name = 'tuned';
  )");
  // The column exists now, so the probe adds nothing and only the updates can have an effect.
  ASSERT_TRUE(apply(*db, run_migration_076));
  // The value is neither NULL, empty nor the exact text of the bare default, so no update matches
  // it.
  EXPECT_EQ(config("orv-enhanced-thinking"), R"({"requires_session": true})");
  // This value was set back to the exact default text, which the router's update accepts just like
  // an unset one.
  EXPECT_EQ(config("orv-llm-router"),
            R"({"requires_session": false, "is_fallback": true, "fallback_tool": "chat", "fallback_param": "message"})");
  // The edited value is not empty, so it stays, and the shipped launch arguments and timeout are
  // not merged into it.
  EXPECT_EQ(config("chrome-devtools-mcp"),
            R"({"requires_session": false, "startup_timeout_ms": 9000})");
  // An empty text counts as unset, the same as NULL.
  EXPECT_EQ(config("blank"), R"({"requires_session": false})");
  EXPECT_EQ(config("tuned"), R"({"requires_session": true})");
}

// Checks which servers 83 adds and which ones 84 and 85 switch off, then how the lock to the
// bundled node treats the resulting list.
TEST_F(Migrations71To90Test, ShippedServersRegisteredAndSwitchedOff) {
  auto db = at_70();
  // 76 has already run here, so the servers inserted next keep a NULL session_config, shown as '-'
  // below.
  apply_through(*db, 82);
  // All five start active. gmail has a command of its own that 83 must not replace, and 'other'
  // shows that an unrelated server is left alone.
  exec(*db, R"(
    INSERT INTO mcp_servers (name, command, args, active) VALUES
        ('gmail', '/usr/bin/gmail-mcp', '[]', 1), ('dalle', 'node', '[]', 1),
        ('uml-mcp', 'node', '[]', 1), ('slack', 'npx', '[]', 1), ('other', 'node', '[]', 1);
  )");
  for (int n : {83, 84, 85}) ASSERT_TRUE(apply(*db, body_of(n))) << n;

  // Whole rows are compared, so a server that is missing, added or changed shows up. gmail keeps
  // its path and stays on, while dalle, slack and uml-mcp go from 1 to 0.
  EXPECT_EQ(texts(*db, "SELECT name || '|' || command || '|' || args || '|' || active || '|' || "
                       "connection_type || '|' || lifecycle_type || '|' || "
                       "ifnull(session_config, '-') FROM mcp_servers ORDER BY name"),
            (Strings{
                // Registered by 77, after 76's back-fill: no setting of its own.
                "brain|node|[\"MCP-servers/brain/dist/index.js\"]|1|stdio|ephemeral|-",
                "dalle|node|[]|0|stdio|ephemeral|-",
                "gmail|/usr/bin/gmail-mcp|[]|1|stdio|ephemeral|-",
                "ms365|node|[\"MCP-servers/ms365/launcher.js\"]|0|stdio|ephemeral|{\"requires_session\": false}",
                "orv-board|node|[\"MCP-servers/orv-board/dist/index.js\"]|1|stdio|ephemeral|{\"requires_session\": false}",
                "orv-memory|node|[\"MCP-servers/orv-memory/index.js\"]|1|stdio|ephemeral|{\"requires_session\": false}",
                "other|node|[]|1|stdio|ephemeral|-",
                "slack|npx|[]|0|stdio|ephemeral|-",
                "uml-mcp|node|[]|0|stdio|ephemeral|-",
            }));
  EXPECT_EQ(one(*db, "SELECT description FROM mcp_servers WHERE name = 'orv-memory'"),
            "orv memory access for external MCP clients (IDEs). Entry point is index.js at the "
            "server root, not dist/index.js.");

  // After the migrations, servers started with a bare "node" are pointed at
  // the install's own copy when it sits beside the core file.
  std::filesystem::create_directories(dir_.path() / ".node");
  // The test looks only at the stored commands and their number, so a one-line script is enough in
  // place of a real node.
  dir_.write(".node/node", "#!/bin/sh\n");
  auto locked = lock_servers_to_bundled_node(*db);
  ASSERT_TRUE(locked) << locked.error().message();
  // Of the nine servers, gmail has its own path and slack uses npx, which leaves seven. Inactive
  // ones such as dalle and ms365 count too.
  EXPECT_EQ(*locked, 7);
  // The inner query sorts the names before they are joined, which keeps the text the same from run
  // to run.
  EXPECT_EQ(one(*db, "SELECT group_concat(name) FROM (SELECT name FROM mcp_servers WHERE command "
                     "= './.node/node' ORDER BY name)"),
            "brain,dalle,ms365,orv-board,orv-memory,other,uml-mcp");
}

// Makes two files, checks the form of each one's salt, applies 81 again to see that the salt
// stays, and compares the two.
TEST_F(Migrations71To90Test, AuditSaltIsMadeOnceAndKept) {
  // The lambda returns a value, and ASSERT macros work only in functions returning void, so the
  // checks inside are EXPECTs.
  auto salt_of = [&](std::string_view name) {
    auto db = at_70(name);
    apply_through(*db, 81);
    EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM mcp_audit_meta"), "1");
    std::string salt = one(*db, "SELECT arg_salt FROM mcp_audit_meta WHERE id = 1");
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ(salt.size(), 64u);
    // npos means that no character outside 0-9 and a-f was found, so capital letters would fail as
    // well.
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos) << salt;
    // Applied again, 81 must find the row and leave it: digests made with the old salt could not
    // be matched against a new one.
    EXPECT_TRUE(apply(*db, run_migration_081));
    EXPECT_EQ(one(*db, "SELECT arg_salt FROM mcp_audit_meta"), salt);
    return salt;
  };
  // The salt must belong to the file. A constant built into the migration would pass the checks
  // above and fail here.
  EXPECT_NE(salt_of("a.db"), salt_of("b.db"));
}

// A statement that fails part-way: the runner's rollback takes everything
// the migration did with it, and it reports nothing.
TEST_F(Migrations71To90Test, AFailedMigrationLeavesNothingAndSaysNothing) {
  auto db = at_70();
  // Leaves the file at 71, so that 72 is the next migration due.
  apply_through(*db, 71);
  // A view in the way of the second table: its index cannot be made.
  exec(*db, "CREATE VIEW router_log AS SELECT 1 AS ts, 2 AS prompt_hash, 3 AS action");
  // Taken with the view in place, because the view is not part of the migration and must survive
  // the rollback.
  const auto shape = schema(*db);
  // With DEBUG set a successful migration would print its line, so silence here comes from the
  // failure and not from the setting.
  setenv("DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  auto st = apply(*db, run_migration_072);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(st);
  EXPECT_EQ(err, "");
  // router_cache and its index must be gone again, though their statements had succeeded.
  EXPECT_EQ(schema(*db), shape);
  // 72 is not recorded, so the migration still counts as due.
  EXPECT_EQ(one(*db, "SELECT MAX(version) FROM schema_version"), "71");
}

// Runs the whole list twice, without and with DEBUG, and compares what reaches stderr.
TEST_F(Migrations71To90Test, DebugLinesOnlyWhenDebugIsSet) {
  // This half needs DEBUG to be absent, which is one reason why TearDown removes it after each
  // test.
  auto quiet = at_70("quiet.db");
  ::testing::internal::CaptureStderr();
  apply_through(*quiet, 89);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  auto db = at_70("loud.db");
  // Set to an empty text on purpose: it is enough that the variable exists, whatever its value.
  setenv("DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  apply_through(*db, 89);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string expected;
  // Follows kMine, so the line of 90 is expected before that of 89. Lines in plain numerical order
  // would fail.
  for (const auto& m : kMine) {
    auto line = migration_message(m.number);
    // An unknown number gives an empty text. Without this check a missing entry could pass as a
    // blank line on both sides.
    EXPECT_FALSE(line.empty()) << m.number;
    expected += std::string(line) + "\n";
  }
  EXPECT_EQ(err, expected);
  // The loop takes its expected text from migration_message itself, so a few lines are also
  // compared with fixed text.
  EXPECT_EQ(migration_message(71),
            "Migration 071: automations circuit breaker \u2014 consecutive_failures + "
            "auto_disabled_at");
  EXPECT_EQ(migration_message(89),
            "Migration 089: server_credentials refresh health columns (QA-B10)");
  // The earlier numbers keep their own lines.
  EXPECT_EQ(migration_message(70), "Migration 070: board_config KV table for orv Board dispatcher");
}

}  // namespace
}  // namespace orv::db
