// The migration runner on real files: what a new file gets, how files left
// at older versions catch up (89 after 94 included), that a head file missing
// what 99 to 105 make is repaired, that a second run changes nothing, that a
// failed migration leaves nothing half-done, and that the person's rows
// survive the migrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/migrations/migrations.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using Strings = std::vector<std::string>;
using orv::testing::exec;
using orv::testing::open_core;
using orv::testing::row_counts;
using orv::testing::squeeze;
using orv::testing::table_columns;
using orv::testing::texts;
using orv::testing::versions;

// Every catalogue entry with its whitespace-normalised sql, and every
// table's columns in order; sorted, so two files compare as sets.
Strings schema(Database& db) {
  Strings out = table_columns(db);
  for (const auto& row : texts(db, "SELECT type || '|' || name || '|' || tbl_name || '|' || ifnull(sql, '') "
                                   "FROM sqlite_master")) {
    out.push_back(squeeze(row));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Rows per table, and the version rows with their times.
Strings contents(Database& db) {
  Strings out = row_counts(db);
  for (const auto& row : texts(db, "SELECT version || '@' || ifnull(applied_at, '') FROM schema_version "
                                   "ORDER BY version")) {
    out.push_back(row);
  }
  return out;
}

// What opening the core file does to its schema.
Status upgrade(Database& db) {
  if (auto st = create_base_schema(db); !st) return st;
  return run_migrations(db);
}

const std::vector<int> kVersions3To14 = {3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14};

// Every version row a new file ends with: 8 marks itself in metadata, the
// other gaps never existed.
const std::vector<int> kEveryVersion = [] {
  std::vector<int> out;
  for (int v = 3; v <= 109; ++v) {
    if (v != 8 && v != 19 && v != 20 && v != 47 && v != 49 && v != 63 && v != 64 && v != 69) out.push_back(v);
  }
  return out;
}();

// The numbers of the migrations that reported under DEBUG, in the order they
// reported ("Migration NNN: ..." lines).
std::vector<int> reported_order(const std::string& err) {
  std::vector<int> out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + at, end - at);
    if (line.starts_with("Migration ") && line.size() > 14 && line[13] == ':') {
      out.push_back(std::stoi(std::string(line.substr(10, 3))));
    }
    at = end + 1;
  }
  return out;
}

// What opening the core file does to its schema, run under DEBUG: how it
// ended and the order in which the migrations reported.
struct Reported {
  Status status;
  std::vector<int> order;
};

Reported upgrade_under_debug(Database& db) {
  setenv("DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  Status st = upgrade(db);
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("DEBUG");
  return {std::move(st), reported_order(err)};
}

// Runs migration bodies one after another, each in its own transaction, as
// an older runner would have.
void run_bodies(Database& db, std::initializer_list<Status (*)(Connection&)> bodies) {
  for (auto body : bodies) {
    db.with([&](Connection& c) {
      ASSERT_TRUE(c.execute_batch("BEGIN IMMEDIATE"));
      auto st = body(c);
      ASSERT_TRUE(st) << st.error().message();
      ASSERT_TRUE(c.execute_batch("COMMIT"));
    });
  }
}

class RunnerTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("DEBUG"); }

  std::filesystem::path file(std::string_view name = "orv-core.db") const { return dir_.path() / name; }

  // A new file brought as far as this build goes.
  Strings fresh_schema() {
    auto db = open_core(file("fresh.db"));
    auto st = upgrade(*db);
    EXPECT_TRUE(st) << st.error().message();
    return schema(*db);
  }

  testing::TempDir dir_;
};

TEST_F(RunnerTest, NewFileRecordsMigrations3To14) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  auto st = run_migrations_until(*db, 14);
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_EQ(versions(*db), kVersions3To14);
  EXPECT_EQ(texts(*db, "SELECT key || '=' || value FROM metadata"), Strings{"schema_version=8"});
  EXPECT_EQ(texts(*db, "SELECT name FROM pragma_table_info('mcp_servers') ORDER BY cid"),
            (Strings{"id", "name", "command", "args", "created_at", "lifecycle_type", "reminder_message",
                     "connection_type", "description", "install_method", "health_status", "last_health_check", "connection_config", "capabilities",
                     "external_registry", "tags", "metadata", "protocol_version", "active"}));
  EXPECT_EQ(texts(*db, "SELECT name FROM pragma_table_info('tools') ORDER BY cid"),
            (Strings{"id", "server_id", "name", "description", "input_schema", "enabled", "required_intents",
                     "timeout_seconds"}));
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                       "('mcp_servers', 'scheduled_tasks', 'tools', 'prompts', 'resources', 'intent_mappings', "
                       "'id_mappings', 'skills_registry', 'sqlite_sequence') ORDER BY name"),
            (Strings{"conversation_context", "conversation_entries", "conversation_metrics", "conversation_sessions",
                     "conversation_tool_executions", "intents", "metadata", "parameter_cache", "parameter_rules",
                     "schema_version", "server_auto_approvals", "server_notifications", "server_progress",
                     "server_roots", "server_sampling", "user_approvals", "work_logs"}));
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM intents"), Strings{"10"});
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            Strings{"36"});

  // Defaults of the added columns reach rows written afterwards.
  exec(*db, "INSERT INTO mcp_servers (name, command, args) VALUES ('fs', 'node', '[]')");
  EXPECT_EQ(texts(*db, "SELECT connection_type || ' ' || health_status || ' ' || protocol_version || ' ' || active "
                       "FROM mcp_servers"),
            Strings{"stdio unknown 2025-06-18 1"});
}

TEST_F(RunnerTest, NewFileRecordsEveryMigrationUpTo109) {
  auto db = open_core(file());
  auto st = upgrade(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(versions(*db), kEveryVersion);
  EXPECT_EQ(texts(*db, "SELECT value FROM metadata WHERE key = 'schema_version'"), Strings{"8"});
  // The upkeep after the last migration ran too.
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (Strings{"real_working_examples", "tool_success_rates", "top_failure_patterns"}));
}

TEST_F(RunnerTest, UpkeepNeverFailsTheRun) {
  auto db = open_core(file());
  ASSERT_TRUE(upgrade(*db));
  exec(*db, R"(
    DROP VIEW real_working_examples;
    CREATE INDEX real_working_examples ON work_logs (message);
    INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES
      ('gone keyword', 'removed-server', 't'), ('own keyword', 'orv-core', 'qc_help');
  )");

  // Silent without DEBUG, though the views cannot be made.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_migrations(*db));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(texts(*db, "SELECT keyword FROM intent_mappings WHERE keyword IN ('gone keyword', 'own keyword')"),
            Strings{"own keyword"});

  exec(*db, "INSERT INTO intent_mappings (keyword, server_name) VALUES ('gone again', 'removed-server')");
  setenv("DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_migrations(*db));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Failed to create intelligence views: there is already an index named real_working_examples\n"
            "Cleaned 1 orphan intent mapping(s) for removed servers\n");
}

TEST_F(RunnerTest, DebugLinesFollowOnlyCommittedMigrations) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  // A view in the way of migration 14's DROP TABLE makes it fail.
  exec(*db, "CREATE VIEW server_configs AS SELECT 1 AS x");
  setenv("DEBUG", "1", 1);

  ::testing::internal::CaptureStderr();
  auto st = run_migrations_until(*db, 14);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "use DROP VIEW to delete view server_configs");
  EXPECT_EQ(err,
            "\u2705 Migration 010: Added work_logs table for LD3-style logging\n"
            "\u2705 Migration 011: Added active column to mcp_servers table\n"
            "\u2705 Migration 012: Added id_mappings table for name-to-ID resolution\n"
            "\u2705 Migration 013: Added timeout_seconds column to tools table\n");
  EXPECT_EQ(versions(*db).back(), 13);

  exec(*db, "DROP VIEW server_configs");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_migrations_until(*db, 14));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\u2705 Migration 014: Removed unused server_configs table\n");

  // Nothing pending: nothing said.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_migrations_until(*db, 14));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  unsetenv("DEBUG");
  auto quiet = open_core(file("quiet.db"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(upgrade(*quiet));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RunnerTest, SecondRunChangesNothing) {
  auto db = open_core(file());
  ASSERT_TRUE(upgrade(*db));
  auto shape = schema(*db);
  auto rows = contents(*db);
  auto st = upgrade(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(schema(*db), shape);
  EXPECT_EQ(contents(*db), rows);
}

TEST_F(RunnerTest, FailedMigrationLeavesNothingHalfDone) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  ASSERT_TRUE(run_migrations_until(*db, 3));
  // A table squatting on the name of migration 4's last index: its first
  // five tables are created before the script fails.
  exec(*db, "CREATE TABLE idx_user_approvals_decision (x)");

  auto st = run_migrations(*db);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "there is already a table named idx_user_approvals_decision");
  EXPECT_EQ(versions(*db), (std::vector<int>{3}));
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('server_roots', 'user_approvals')"),
            Strings{"0"});
  db->with([](Connection& c) { EXPECT_FALSE(c.in_transaction()); });

  // Once the obstacle is gone the next open completes the file.
  exec(*db, "DROP TABLE idx_user_approvals_decision");
  ASSERT_TRUE(upgrade(*db));
  EXPECT_EQ(schema(*db), fresh_schema());
}

TEST_F(RunnerTest, MigrationsAcceptObjectsThatAlreadyExist) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  // A file with no version table whose tables carry some of the objects of
  // 3 to 14 already, with rows in them.
  exec(*db, R"(
    ALTER TABLE mcp_servers ADD COLUMN connection_type TEXT NOT NULL DEFAULT 'stdio';
    INSERT INTO mcp_servers (name, command, args, connection_type) VALUES ('remote', 'x', '[]', 'http');
    ALTER TABLE tools ADD COLUMN required_intents TEXT;
    ALTER TABLE tools ADD COLUMN timeout_seconds INTEGER;
    INSERT INTO tools (server_id, name, timeout_seconds) VALUES (1, 'slow', 300);
    CREATE TABLE work_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
                            message TEXT NOT NULL, category TEXT DEFAULT 'general', source TEXT DEFAULT 'ld4',
                            agent_type TEXT, session_id TEXT, metadata TEXT);
    INSERT INTO work_logs (message) VALUES ('kept');
    CREATE TABLE server_configs (id INTEGER PRIMARY KEY, body TEXT);
  )");

  auto st = run_migrations_until(*db, 14);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(versions(*db), kVersions3To14);
  EXPECT_EQ(texts(*db, "SELECT connection_type FROM mcp_servers"), Strings{"http"});
  EXPECT_EQ(texts(*db, "SELECT timeout_seconds FROM tools"), Strings{"300"});
  EXPECT_EQ(texts(*db, "SELECT message FROM work_logs"), Strings{"kept"});
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'server_configs'"), Strings{"0"});
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM pragma_table_info('mcp_servers') WHERE name = 'connection_type'"),
            Strings{"1"});
}

TEST_F(RunnerTest, SeedingKeepsThePersonsRows) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  ASSERT_TRUE(run_migrations_until(*db, 5));
  exec(*db, R"(
    CREATE TABLE intents (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, description TEXT, category TEXT,
                          keywords TEXT, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO intents (name, description, category, keywords) VALUES ('debug', 'my own words', 'mine', 'bug');
    INSERT INTO mcp_servers (id, name, command, args) VALUES (1, 'a', 'x', '[]'), (2, 'b', 'y', '[]');
    INSERT INTO tools (server_id, name) VALUES (1, 'get_cpu_info'), (2, 'get_cpu_info'), (2, 'my_tool');
  )");

  auto st = run_migrations_until(*db, 14);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(texts(*db, "SELECT description || '/' || category FROM intents WHERE name = 'debug'"),
            Strings{"my own words/mine"});
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM intents"), Strings{"10"});
  EXPECT_EQ(texts(*db, "SELECT server_id || ':' || name || ':' || ifnull(required_intents, '-') FROM tools "
                       "ORDER BY id"),
            (Strings{"1:get_cpu_info:system_performance,monitoring", "2:get_cpu_info:system_performance,monitoring",
                     "2:my_tool:-"}));
}

TEST_F(RunnerTest, RenamesCarryThePersonsRowsToTheCurrentNames) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  ASSERT_TRUE(run_migrations_until(*db, 61));
  exec(*db, R"(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
      ('post to my channel', 'QO-channels', 'ld4_post', 7, NULL),
      ('QO-channels digest', 'QO-channels', 'digest', 7, NULL),
      ('review my diff', 'lodestar4', 'ld4_load_skill', 12, '{"skill_name":"qo-code-review"}');
    INSERT INTO skills_registry (name, file_path, directory_path) VALUES
      ('qo-code-review', '/home/me/qo-core/qo-code-review/SKILL.md', '/home/me/qo-core/qo-code-review');
    INSERT INTO mcp_servers (id, name, command, args) VALUES (40, 'mine', 'x', '[]');
    INSERT INTO tools (server_id, name) VALUES (40, 'ld4_status');
  )");

  auto st = run_migrations_until(*db, 70);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(texts(*db, "SELECT keyword || '|' || server_name || '|' || tool_name || '|' || priority || '|' || "
                       "ifnull(json_extract(tool_parameters, '$.skill_name'), '-') FROM intent_mappings "
                       "WHERE keyword IN ('post to my channel', 'orv-channels digest', 'review my diff') "
                       "ORDER BY keyword"),
            (Strings{"orv-channels digest|orv-channels|digest|7|-", "post to my channel|orv-channels|qc_post|7|-",
                     "review my diff|orv-core|qc_load_skill|12|code-review"}));
  EXPECT_EQ(texts(*db, "SELECT name || '|' || file_path || '|' || directory_path FROM skills_registry "
                       "WHERE file_path LIKE '/home/me/%'"),
            Strings{"code-review|/home/me/orv-core/code-review/SKILL.md|/home/me/orv-core/code-review"});
  EXPECT_EQ(texts(*db, "SELECT name FROM tools WHERE server_id = 40"), Strings{"qc_status"});
}

TEST_F(RunnerTest, RunnersRacingOnOneFileEachMigrationOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto path = file("race" + std::to_string(round) + ".db");
    auto a = open_core(path);
    auto b = open_core(path);
    Status sa, sb;
    std::thread ta([&] { sa = upgrade(*a); });
    std::thread tb([&] { sb = upgrade(*b); });
    ta.join();
    tb.join();
    ASSERT_TRUE(sa) << sa.error().message();
    ASSERT_TRUE(sb) << sb.error().message();
    EXPECT_EQ(schema(*a), fresh_schema());
    EXPECT_EQ(versions(*a), versions(*open_core(file("fresh.db"))));
  }
}

TEST_F(RunnerTest, MigrationRecordedByAnotherProcessMeanwhileIsSkipped) {
  auto path = file();
  ASSERT_TRUE(create_base_schema(*open_core(path)));
  auto other = open_core(path);
  auto late = open_core(path);
  Status st;
  std::thread runner;
  other->with([&](Connection& c) {
    // The other process holds the write lock while this one reads version 0,
    // then migrates the file and commits.
    ASSERT_TRUE(c.execute_batch("BEGIN IMMEDIATE"));
    runner = std::thread([&] { st = run_migrations_until(*late, 14); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto body : {run_migration_003, run_migration_004, run_migration_005, run_migration_006, run_migration_007,
                      run_migration_008, run_migration_009, run_migration_010, run_migration_011, run_migration_012,
                      run_migration_013, run_migration_014}) {
      auto done = body(c);
      ASSERT_TRUE(done) << done.error().message();
    }
    ASSERT_TRUE(c.execute_batch("COMMIT"));
  });
  if (runner.joinable()) runner.join();
  // Migrations 10, 12 and 13 insert their rows plainly: running them again
  // would fail on the version key.
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(versions(*late), kVersions3To14);
}

// A file as an older build left it: migrated up to `stop` (-1: an empty
// file, 0: only the base schema), with version rows of numbers this build
// never had added on top.
struct OldFile {
  int stop;
  std::vector<int> foreign_rows;
};

void PrintTo(const OldFile& f, std::ostream* os) {
  *os << "stop " << f.stop;
  for (int v : f.foreign_rows) *os << " +" << v;
}

class StoppedFileTest : public RunnerTest, public ::testing::WithParamInterface<OldFile> {};

TEST_P(StoppedFileTest, UpgradesToTheSchemaOfANewFile) {
  const OldFile& old = GetParam();
  std::vector<int> before;
  {
    auto db = open_core(file());
    if (old.stop >= 0) {
      ASSERT_TRUE(create_base_schema(*db));
      auto st = run_migrations_until(*db, old.stop);
      ASSERT_TRUE(st) << st.error().message();
    }
    for (int v : old.foreign_rows) exec(*db, "INSERT INTO schema_version (version) VALUES (" + std::to_string(v) + ")");
    if (old.stop >= 3) before = versions(*db);
  }

  auto db = open_core(file());
  auto st = upgrade(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(schema(*db), fresh_schema());

  // The rows already there stay; what follows is exactly what a new file
  // records after them, so nothing between ran again or was skipped.
  auto fresh = open_core(file("fresh.db"));
  std::vector<int> expected;
  for (int v : versions(*fresh)) {
    if (v > old.stop) expected.push_back(v);
  }
  std::vector<int> got;
  for (int v : versions(*db)) {
    if (std::find(before.begin(), before.end(), v) == before.end()) got.push_back(v);
  }
  for (int v : old.foreign_rows) std::erase(expected, v);
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, StoppedFileTest,
                         ::testing::Values(OldFile{-1, {}}, OldFile{0, {}}, OldFile{14, {}}, OldFile{18, {}},
                                           OldFile{18, {19}}, OldFile{18, {19, 20}}, OldFile{46, {}},
                                           OldFile{46, {47}}, OldFile{48, {}}, OldFile{48, {49}}, OldFile{62, {}},
                                           OldFile{62, {63}}, OldFile{62, {63, 64}}, OldFile{68, {}},
                                           OldFile{68, {69}}, OldFile{70, {}}, OldFile{88, {}}, OldFile{93, {}},
                                           OldFile{101, {}}, OldFile{107, {}}));

// Where a file at 88 or past it goes on: 89 comes after 94.
TEST_F(RunnerTest, MigrationsPast88RunInTheRunnersOrder) {
  struct Case {
    int stop;
    std::vector<int> order;
  };
  std::vector<int> from95;
  for (int v = 95; v <= 109; ++v) from95.push_back(v);
  auto then = [&](std::vector<int> head) {
    head.insert(head.end(), from95.begin(), from95.end());
    return head;
  };
  const Case cases[] = {
      {88, then({90, 91, 92, 93, 94, 89})},
      // A build whose last migration was 89 ran it before 90.
      {89, then({90, 91, 92, 93, 94})},
      {94, from95},
      {101, {102, 103, 104, 105, 106, 107, 108, 109}},
      {107, {108, 109}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop);
    auto path = file("stopped" + std::to_string(c.stop) + ".db");
    auto db = open_core(path);
    ASSERT_TRUE(create_base_schema(*db));
    ASSERT_TRUE(run_migrations_until(*db, c.stop));
    auto [st, order] = upgrade_under_debug(*db);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(versions(*db), kEveryVersion);
  }
}

// Files a run left when it was stopped after 93 or after 89, in this
// runner's order: their version says 93 and 94, and the first lacks 89.
TEST_F(RunnerTest, FileStoppedPast88GoesOnWhereItStopped) {
  struct Case {
    std::string name;
    std::initializer_list<Status (*)(Connection&)> ran;
    std::vector<int> order;
  };
  std::vector<int> from95;
  for (int v = 95; v <= 109; ++v) from95.push_back(v);
  std::vector<int> after93 = {94, 89};
  after93.insert(after93.end(), from95.begin(), from95.end());
  const Case cases[] = {
      {"stopped after 93",
       {run_migration_090, run_migration_091, run_migration_092, run_migration_093},
       after93},
      {"stopped after 89",
       {run_migration_090, run_migration_091, run_migration_092, run_migration_093, run_migration_094,
        run_migration_089},
       from95},
  };
  const Strings fresh = fresh_schema();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_core(file(c.name + ".db"));
    ASSERT_TRUE(create_base_schema(*db));
    ASSERT_TRUE(run_migrations_until(*db, 88));
    run_bodies(*db, c.ran);
    ASSERT_FALSE(HasFatalFailure());

    auto [st, order] = upgrade_under_debug(*db);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(versions(*db), kEveryVersion);
    EXPECT_EQ(schema(*db), fresh);
  }
}

// Every table's columns with their types and defaults, ignoring their order,
// and the sql of everything but the tables.
Strings schema_ignoring_column_order(Database& db) {
  Strings out =
      table_columns(db, "name || '|' || type || '|' || \"notnull\" || '|' || ifnull(dflt_value, '-') || '|' || pk");
  for (const auto& row : texts(db, "SELECT type || '|' || name || '|' || ifnull(sql, '') FROM sqlite_master "
                                   "WHERE type != 'table'")) {
    out.push_back(squeeze(row));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file of a build whose last migration was 89, which it ran right after
// 88: it gets every later migration, and ends with the columns of a new file,
// though the columns 89 added to server_credentials stand before those of 91
// (SQLite only appends columns).
TEST_F(RunnerTest, FileOfABuildThatEndedAt89) {
  auto db = open_core(file());
  ASSERT_TRUE(create_base_schema(*db));
  ASSERT_TRUE(run_migrations_until(*db, 89));
  ASSERT_EQ(versions(*db).back(), 89);
  auto st = upgrade(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(versions(*db), kEveryVersion);
  auto fresh = open_core(file("fresh.db"));
  ASSERT_TRUE(upgrade(*fresh));
  EXPECT_EQ(schema_ignoring_column_order(*db), schema_ignoring_column_order(*fresh));
}

// A file at the head whose tables lack what 99 to 105 make: the runner runs
// exactly the migrations whose check finds something missing, and the file
// stays at 109.
struct Damage {
  std::string what;
  std::string sql;
  std::vector<int> rerun;
  bool repaired = true;  // false: nothing to repair, the file stays as it is
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class HeadRepairTest : public RunnerTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(HeadRepairTest, RunsOnlyTheMigrationsWhoseCheckFires) {
  const Damage& damage = GetParam();
  const Strings fresh = fresh_schema();
  auto db = open_core(file());
  ASSERT_TRUE(upgrade(*db));
  exec(*db, "UPDATE schema_version SET applied_at = 'before'");
  exec(*db, damage.sql);
  const Strings damaged = schema(*db);

  auto st = upgrade(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(schema(*db), damage.repaired ? fresh : damaged);
  EXPECT_EQ(versions(*db), kEveryVersion);
  std::vector<int> rerun;
  for (const auto& v : texts(*db, "SELECT version FROM schema_version WHERE applied_at IS NOT 'before' ORDER BY 1"))
    rerun.push_back(std::stoi(v));
  EXPECT_EQ(rerun, damage.rerun);
  EXPECT_EQ(texts(*db, "SELECT COUNT(*) FROM mcp_servers WHERE name IN "
                       "('nhtsa', 'noaa', 'demo-booking', 'demo-secure-link')"),
            Strings{"4"});

  // Repaired once, nothing is left to do.
  const Strings rows = contents(*db);
  ASSERT_TRUE(upgrade(*db));
  EXPECT_EQ(contents(*db), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, HeadRepairTest,
    ::testing::Values(
        Damage{"rubric", "DROP INDEX idx_turn_replays_rubric_at; ALTER TABLE turn_replays DROP COLUMN rubric", {99}},
        Damage{"no turn_replays at all", "DROP TABLE turn_replays", {}, false},
        Damage{"lateness columns",
               "ALTER TABLE scheduled_task_runs DROP COLUMN lateness_verdict; "
               "ALTER TABLE scheduled_task_runs DROP COLUMN lateness_graded",
               {100}},
        Damage{"loop_findings", "DROP TABLE loop_findings", {100}},
        Damage{"loop_watches", "DROP TABLE loop_watches", {101}},
        Damage{"timezone", "ALTER TABLE scheduled_tasks DROP COLUMN timezone", {102}},
        Damage{"circle_members", "DROP TABLE circle_members", {103}},
        Damage{"circle_receipts", "DROP TABLE circle_receipts", {104}},
        Damage{"a brand connector", "DELETE FROM mcp_servers WHERE name = 'demo-booking'", {105}},
        Damage{"several",
               "ALTER TABLE scheduled_tasks DROP COLUMN timezone; DROP TABLE circle_receipts; "
               "DELETE FROM mcp_servers WHERE name IN ('nhtsa', 'demo-secure-link')",
               {102, 104, 105}}),
    [](const auto& info) {
      std::string name;
      for (char ch : info.param.what) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Opening the core file notices a missing circle table and repairs it.
TEST_F(RunnerTest, OpeningAHeadFileRepairsIt) {
  const auto path = file();
  {
    auto db = Database::new_(path.string());
    ASSERT_TRUE(db) << db.error().message();
    exec(**db, "DROP TABLE circle_members");
  }
  auto db = Database::new_(path.string());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(texts(**db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'circle_members'"), Strings{"1"});
  EXPECT_EQ(texts(**db, "SELECT MAX(version) FROM schema_version"), Strings{"109"});
}

}  // namespace
}  // namespace orv::db
