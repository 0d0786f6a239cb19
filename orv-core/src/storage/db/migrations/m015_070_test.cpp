// Migrations 15 to 70 on real files: what a file at version 14 gains, that
// each migration applied a second time changes nothing, that removals take
// exactly the servers they name with everything those own, that renames get
// past rows the person made, and that seeds keep the person's values.
#include <gtest/gtest.h>

#include <cstdlib>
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
using orv::testing::schema;
using orv::testing::texts;
using orv::testing::versions;

// Checks migrations 15 to 70 by building database files at a chosen version, adding rows a person
// might have, running on to a later version and reading the result back as text. The fixture gives
// each test a directory of its own and brings files up to the starting version. The list kMine
// ties every version to its body, so the tests can compare what was recorded, call the bodies a
// second time and put together the expected debug output. Rows must go in after the starting
// version is reached and before the migration under test runs, or that migration never meets them.
struct Numbered {
  int number;
  Body body;
};

// In the runner's order.
const std::vector<Numbered> kMine = {
    {15, run_migration_015}, {16, run_migration_016}, {17, run_migration_017},
    {18, run_migration_018}, {21, run_migration_021}, {22, run_migration_022},
    {23, run_migration_023}, {24, run_migration_024}, {25, run_migration_025},
    {26, run_migration_026}, {27, run_migration_027}, {28, run_migration_028},
    {29, run_migration_029}, {30, run_migration_030}, {31, run_migration_031},
    {32, run_migration_032}, {33, run_migration_033}, {34, run_migration_034},
    {35, run_migration_035}, {36, run_migration_036}, {37, run_migration_037},
    {38, run_migration_038}, {39, run_migration_039}, {40, run_migration_040},
    {41, run_migration_041}, {42, run_migration_042}, {43, run_migration_043},
    {44, run_migration_044}, {45, run_migration_045}, {46, run_migration_046},
    {48, run_migration_048}, {50, run_migration_050}, {51, run_migration_051},
    {52, run_migration_052}, {53, run_migration_053}, {54, run_migration_054},
    {55, run_migration_055}, {56, run_migration_056}, {57, run_migration_057},
    {58, run_migration_058}, {59, run_migration_059}, {60, run_migration_060},
    {61, run_migration_061}, {62, run_migration_062}, {65, run_migration_065},
    {66, run_migration_066}, {67, run_migration_067}, {68, run_migration_068},
    {70, run_migration_070},
};

// Row counts of every table, and the routing rows in full.
Strings contents(Database& db) {
  // Outside intent_mappings just the number of rows is compared, so a changed value in another
  // table does not show here. The routing rows are spelled out because many of the migrations
  // rewrite them in place. The ifnull calls are needed since joining text with NULL in SQLite
  // gives NULL for the whole row.
  Strings out = row_counts(db);
  for (const auto& row :
       texts(db,
             "SELECT keyword || '|' || server_name || '|' || ifnull(tool_name, '-') || '|' || "
             "priority || '|' || ifnull(tool_parameters, '-') FROM intent_mappings "
             "ORDER BY keyword"))
    out.push_back(row);
  return out;
}

class Migrations15To70Test : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early, so DEBUG set by one test cannot reach the next
  // one in the same process.
  void TearDown() override { unsetenv("DEBUG"); }

  // The name lets one test keep several independent files side by side, such as fk.db and nofk.db.
  std::filesystem::path file(std::string_view name = "orv-core.db") const {
    return dir_.path() / name;
  }

  // The base schema and the runner up to `last`.
  DatabasePtr migrated(int last, std::string_view name = "orv-core.db", bool foreign_keys = true) {
    // foreign_keys is settled when the connection is opened, before any migration runs, so the
    // whole upgrade takes place under the same setting as the test that follows.
    auto db = open_core(file(name), foreign_keys);
    migrate_until(*db, last);
    return db;
  }

  // Belongs to the fixture and so outlives the database handles, which are locals of the test
  // bodies.
  orv::testing::TempDir dir_;
};

// Walks a new file up to 70 and checks the end state, not the single steps: a table, index or
// route that one migration makes and a later one changes appears here in its last form.
TEST_F(Migrations15To70Test, NewFileGainsTheirTablesIndexesAndRows) {
  auto db = migrated(70);

  std::vector<int> mine;
  // Versions below 15 belong to the base and the earlier migrations. What remains must equal
  // kMine, so a migration that records itself but is missing from the list, or is listed and never
  // recorded, fails here.
  for (int v : versions(*db))
    if (v >= 15) mine.push_back(v);
  std::vector<int> expected;
  for (const auto& m : kMine) expected.push_back(m.number);
  EXPECT_EQ(mine, expected);

  // The query names 23 tables and expects 23 back. A missing table shows up as a smaller number,
  // without its name.
  EXPECT_EQ(
      texts(*db,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ("
            "'server_credentials', 'oauth_configs', 'protected_resource_metadata', "
            "'dynamic_oauth_clients', 'user_presence', 'workspace_bootstrap', 'memory_cache', "
            "'hooks', "
            "'mcp_sessions', 'mcp_session_calls', 'intent_embeddings', 'script_registry', "
            "'script_jobs', "
            "'script_intent_metadata', 'scheduler_daily_runs', 'webhooks', 'signal_log', "
            "'automations', "
            "'automation_runs', 'tenants', 'principals', 'principal_aliases', 'board_config') "
            "ORDER BY name")
          .size(),
      23u);
  // No memory table of the core file: 21 creates nothing, 38 finds none.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'memory_chunks'"), "0");

  // The idx_ pattern leaves out the sqlite_autoindex entries that SQLite makes itself for UNIQUE
  // and PRIMARY KEY constraints.
  auto indexes = [&](const std::string& table) {
    return texts(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" +
                          table + "' AND name LIKE 'idx_%' ORDER BY name");
  };
  EXPECT_EQ(indexes("mcp_sessions"),
            (Strings{"idx_mcp_sessions_expires", "idx_mcp_sessions_server",
                     "idx_mcp_sessions_server_status", "idx_mcp_sessions_session_id",
                     "idx_mcp_sessions_status"}));
  EXPECT_EQ(indexes("mcp_session_calls"),
            (Strings{"idx_session_calls_called_at", "idx_session_calls_session",
                     "idx_session_calls_status", "idx_session_calls_tool"}));
  EXPECT_EQ(indexes("principals"), (Strings{"idx_principals_self", "idx_principals_tenant"}));
  // Adds up the indexes of three tables, so the 9 holds for their total and not for any one of
  // them.
  EXPECT_EQ(indexes("script_jobs").size() + indexes("script_registry").size() +
                indexes("script_intent_metadata").size(),
            9u);
  // 52's second CREATE of the calls table is a no-op: 46's shape stays.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_foreign_key_list('mcp_session_calls')"), "0");

  // Sorted by cid, the position in the table. expires_at comes last because 16 adds it to the
  // table that 15 made, and ALTER TABLE appends new columns at the end.
  EXPECT_EQ(texts(*db, "SELECT name FROM pragma_table_info('server_credentials') ORDER BY cid"),
            (Strings{"id", "server_id", "credential_type", "credential_value", "env_var_name",
                     "header_name", "header_format", "source", "created_at", "updated_at",
                     "expires_at"}));
  // Reads the columns from the back: post_to_chat is last because 61 appends it, with updated_at
  // just before it.
  EXPECT_EQ(
      one(*db,
          "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('automations') "
          "ORDER BY cid DESC LIMIT 2)"),
      "post_to_chat,updated_at");
  // The 11 columns of scheduled_tasks_schema_sql plus run_count from 56 and depends_on from 58.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_table_info('scheduled_tasks')"), "13");

  // One string checks three facts: 11 seeded rows, the smallest value 0, and onboarding_seen as
  // the last key in sort order. The last one also shows that write_token_key_b64, which sorts
  // after it, is not a seed.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) || ':' || min(value) || ':' || max(key) FROM board_config"),
            "11:0:onboarding_seen");
  EXPECT_EQ(one(*db, "SELECT value FROM board_config WHERE key = 'memory_injection_min_cosine'"),
            "0.35");
  EXPECT_EQ(one(*db, "SELECT id || '|' || display_name FROM tenants"), "self|Self");
  // The seeded principal hangs on the tenant checked just above and has is_self at 0, so a new
  // file does not yet hold a principal marked as the person.
  EXPECT_EQ(
      one(*db,
          "SELECT id || '|' || tenant_id || '|' || display_name || '|' || is_self FROM principals"),
      "principal:assistant|self|orv Assistant|0");

  // The seeds of the era of the earlier names, after the renames.
  auto route = [&](const std::string& keyword) {
    // tool_parameters may be NULL and is shown as a dash. tool_name is joined as it is, so a route
    // without a tool would turn the whole string into NULL and fail the comparison.
    return one(*db,
               "SELECT server_name || '|' || tool_name || '|' || priority || '|' || "
               "ifnull(tool_parameters, '-') FROM intent_mappings WHERE keyword = '" +
                   keyword + "'");
  };
  // Migration 25 speaks of qo-presence; the route now holds presence, so this row has been through
  // the renaming of skill names inside the JSON parameters.
  EXPECT_EQ(route("presence"), "orv-core|qc_load_skill|10|{\"skill_name\":\"presence\"}");
  EXPECT_EQ(route("memory cache"),
            "orv-core|qc_load_skill|10|{\"skill_name\":\"workspace-context\"}");
  // Priority 96 is the value of 42. A result of 95 would mean that 41 had the last word, so the
  // order of these two migrations matters.
  EXPECT_EQ(route("deep research"), "orv-core|qc_load_skill|96|{\"skill_name\":\"deep-thinking\"}");
  EXPECT_EQ(route("hello"), "orv-core|qc_load_skill|15|{\"skill_name\":\"hello\"}");
  // The parameters are compared as text. The blank after the colon, which the routes above do not
  // have, must survive the renames.
  EXPECT_EQ(route("ux"),
            "orv-core|qc_workspace_run_command|10|{\"command\": \"open http://localhost:8765/\"}");
  // Migration 39 reports this tool as ld4_schedule_list; the qc_ prefix shows that the later tool
  // rename reached a seeded route.
  EXPECT_EQ(route("list scheduled"), "orv-core|qc_schedule_list|20|-");
  EXPECT_EQ(route("schedule task"), "orv-core|qc_schedule_add|20|-");
  EXPECT_EQ(route("take a screenshot"), "browser-tools-stdio|takeScreenshot|10|-");
  EXPECT_EQ(route("upload file"), "chrome-devtools|upload_file|10|-");
  EXPECT_EQ(route("memory"), "mcp-monitor|get_memory_info|90|-");
  // 34's playwright rows went with 36 and 53.
  EXPECT_EQ(
      one(*db, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'QO-playwright-mcp'"),
      "0");

  // With foreign keys on, a removed server takes its rows in the tables of
  // 15, 16, 17 and (by name) 50 with it.
  exec(*db, R"(
    INSERT INTO mcp_servers (id, name, command, args) VALUES (7, 'remote', 'https://x', '[]');
    INSERT INTO server_credentials (server_id, credential_type, credential_value) VALUES (7, 'api_key', 'v');
    INSERT INTO oauth_configs (server_id, client_id) VALUES (7, 'cid');
    INSERT INTO protected_resource_metadata (server_id, resource_server, prm_document) VALUES (7, 'r', '{}');
    INSERT INTO dynamic_oauth_clients (server_id, client_id) VALUES (7, 'dyn');
    INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding)
      VALUES ('remote', 't', 'description', 'text', x'00');
    DELETE FROM mcp_servers WHERE id = 7;
  )");
  // A sum of five counts is 0 only when every one of them is 0. The embeddings row is tied to the
  // server by its name and the other four by its id, so both kinds of cascade are covered.
  EXPECT_EQ(one(*db,
                "SELECT (SELECT COUNT(*) FROM server_credentials) + (SELECT COUNT(*) FROM "
                "oauth_configs) + "
                "(SELECT COUNT(*) FROM protected_resource_metadata) + "
                "(SELECT COUNT(*) FROM dynamic_oauth_clients) + (SELECT COUNT(*) FROM "
                "intent_embeddings)"),
            "0");
}

// Calls the bodies directly on a file where their versions are already recorded. Each must
// therefore cope with its own tables, columns, seeds and version row being there.
TEST_F(Migrations15To70Test, EachAppliedAgainChangesNothing) {
  auto db = migrated(70);
  // Rows of a person's own in three tables that these migrations create or alter. A body that
  // dropped and rebuilt one of them would lose the row and change the count.
  exec(*db, R"(
    INSERT INTO board_config (key, value) VALUES ('write_token_key_b64', 'k');
    INSERT INTO automations (name, trigger_json) VALUES ('daily', '{}');
    INSERT INTO scheduled_tasks (name, schedule, payload) VALUES ('t', 'every 1h', 'q');
  )");
  // Both pictures are taken after the extra rows go in and before the first body runs again; taken
  // any earlier, the inserts themselves would look like a change.
  const auto shape = schema(*db);
  const auto rows = contents(*db);
  for (const auto& m : kMine) {
    // Puts the migration number into the failure message, since the loop reports the same source
    // line for every body.
    SCOPED_TRACE(m.number);
    auto st = apply(*db, m.body);
    ASSERT_TRUE(st) << st.error().message();
  }
  // Compared once, after all the bodies have run, so a difference here does not tell which
  // migration caused it.
  EXPECT_EQ(schema(*db), shape);
  EXPECT_EQ(contents(*db), rows);
}

TEST_F(Migrations15To70Test, DebugLinesOfACommittedRun) {
  // Stops at 14 before DEBUG is set and stderr is captured, so the text compared below starts with
  // the line of 15.
  auto db = migrated(14);
  // These rows give 62 and 65 something to count. The two keywords differ in the case of their
  // prefix, while their server name is written the same way.
  exec(*db, R"(
    INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES
      ('QO-dalle picture', 'QO-dalle', 'ld4_draw'), ('qo-dalle sketch', 'QO-dalle', 'draw');
    INSERT INTO skills_registry (name, file_path) VALUES ('qo-mastery', '/s/qo-core/qo-mastery/SKILL.md');
  )");
  setenv("DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  auto st = run_migrations_until(*db, 70);
  // The capture is ended before the status is asserted. The other way round, a failed run would
  // leave the test with stderr still redirected.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();

  std::string expected;
  // Builds the whole output in the order of kMine. 62, 65 and 66 have an empty fixed line, so the
  // branches below supply theirs.
  for (const auto& m : kMine) {
    if (auto line = migration_message(m.number); !line.empty())
      expected += std::string(line) + "\n";
    // Skill-name refs: 25's twenty, 42's five, 45's nine; keywords: the
    // person's two, one of which differs in letter case and keeps its text.
    if (m.number == 62)
      expected += "Migration 062: rebranded 2 intent_mappings rows QO-* \u2192 orv-*\n";
    // The body of 65 writes the lines of 63 and 64 too, which is why those two numbers have no
    // place in kMine. The 34 is the sum 20 + 5 + 9 explained above.
    if (m.number == 65)
      expected +=
          "Migration 063: renamed 1 skills_registry rows\n"
          "Migration 064: updated 34 intent_mappings JSON skill_name refs\n"
          "Migration 065: rebranded 2 intent_mappings keyword strings\n";
    // The last count is 0 because this test puts no rows into tools; the other two come from the
    // routing rows.
    if (m.number == 66)
      expected += "Migration 066: intent_mappings server=40 tool=41, tools name=0\n";
  }
  // Compares everything written to stderr, so an extra line, a missing one or a changed order
  // fails as much as a wrong count.
  EXPECT_EQ(err, expected);
  // Both rows are found under the server name dalle, so the server rename took both, while just
  // the keyword with the upper-case prefix lost it.
  EXPECT_EQ(
      texts(*db,
            "SELECT keyword FROM intent_mappings WHERE server_name = 'dalle' ORDER BY keyword"),
      (Strings{"dalle picture", "qo-dalle sketch"}));

  EXPECT_EQ(
      migration_message(15),
      "\u2705 Migration 015: Added server_credentials table for remote MCP server authentication");
  EXPECT_EQ(
      migration_message(68),
      "Migration 068: continuity primitive \u2014 tenants/principals/principal_aliases tables");
  // Three ways to be silent: 32, 33, 34, 48, 53 and 62 have a row with an empty message, 19 has no
  // row, and 110 lies beyond the last of the lookups.
  for (int silent : {32, 33, 34, 48, 53, 62, 19, 110})
    EXPECT_EQ(migration_message(silent), "") << silent;
}

// A server of the outside registry and servers of the person's own that
// mention the namespace everywhere but in a name inside it.
TEST_F(Migrations15To70Test, OutsideNamespaceRemovalSparesThePersonsServers) {
  // Starts at 54 because 55 is the migration that removes the servers of the namespace.
  auto db = migrated(54);
  // Just server 1 has a name that starts with the lower-case namespace and its slash. The rest
  // each break one part of that: 2 mentions it in its arguments, 3 goes on with a hyphen, 4
  // differs in case, 5 has no slash and 6 has it after another prefix. Case 4 matters because LIKE
  // in SQLite ignores ASCII case by default. The orphan route names a server that has no row in
  // mcp_servers.
  exec(*db, R"(
    INSERT INTO mcp_servers (id, name, command, args) VALUES
      (1, 'ai.smithery/weather', 'npx', '["-y","weather"]'),
      (2, 'my-weather', 'npx', '["-y","@me/ai.smithery-bridge"]'),
      (3, 'ai.smithery-tools', '/opt/ai.smithery/bin/run', '[]'),
      (4, 'AI.SMITHERY/Mine', 'node', '[]'),
      (5, 'ai.smithery', 'node', '[]'),
      (6, 'io.github.me/ai.smithery', 'node', '[]');
    INSERT INTO tools (server_id, name) VALUES (1, 'forecast'), (2, 'forecast'), (3, 't'), (4, 't'), (5, 't'), (6, 't');
    INSERT INTO prompts (server_id, name) VALUES (1, 'p'), (2, 'p');
    INSERT INTO resources (server_id, uri) VALUES (1, 'u'), (2, 'u');
    INSERT INTO server_credentials (server_id, credential_type, credential_value) VALUES (1, 'api_key', 'a'),
      (2, 'api_key', 'b');
    INSERT INTO oauth_configs (server_id, client_secret) VALUES (1, 's1'), (2, 's2');
    INSERT INTO server_roots (server_id, uri) VALUES (1, 'file:///a'), (2, 'file:///b');
    INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES
      ('weather', 'ai.smithery/weather', 'forecast'), ('my weather', 'my-weather', 'forecast'),
      ('orphan', 'ai.smithery/gone', 'x'), ('cased', 'AI.SMITHERY/Mine', 't');
    INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, field_generators, patterns)
      VALUES ('ai.smithery/weather', 'forecast', 'ai.smithery/weather::forecast', '[]', '{}', '[]'),
             ('my-weather', 'forecast', 'my-weather::forecast', '[]', '{}', '[]');
    INSERT INTO id_mappings (server_name, entity_type, name, mapped_id) VALUES
      ('ai.smithery/weather', 'city', 'x', '1'), ('my-weather', 'city', 'x', '1');
    INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) VALUES
      ('ai.smithery/weather', 'forecast', 'description', 't', x'00'), ('my-weather', 'forecast', 'description', 't', x'00');
    INSERT INTO mcp_sessions (session_id, server_name, server_command, working_directory) VALUES
      ('s1', 'ai.smithery/weather', 'npx', '/tmp'), ('s2', 'my-weather', 'npx', '/home/me/ai.smithery');
    INSERT INTO mcp_session_calls (session_id, tool_name) VALUES ('s1', 'forecast'), ('s2', 'forecast');
    INSERT INTO script_registry (server_name, script_name, command, working_directory) VALUES
      ('ai.smithery/weather', 'build', 'npm run build', '/tmp/w'),
      ('my-weather', 'build', 'npm run build', '/home/me/ai.smithery/weather');
    INSERT INTO script_jobs (job_id, server_name, script_name, command, working_directory) VALUES
      ('j1', 'ai.smithery/weather', 'build', 'npm run build', '/tmp/w'),
      ('j2', 'my-weather', 'build', 'npm run build', '/home/me/ai.smithery/weather');
    INSERT INTO script_intent_metadata (keyword, target_server, target_script) VALUES
      ('build weather', 'ai.smithery/weather', 'build'), ('build mine', 'my-weather', 'build');
  )");

  auto st = run_migrations_until(*db, 55);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(texts(*db, "SELECT id FROM mcp_servers ORDER BY id"),
            (Strings{"2", "3", "4", "5", "6"}));
  // Over no rows group_concat gives NULL, which the helper returns as the text NULL, so that is
  // the sign that nothing of server 1 is left.
  for (std::string table :
       {"tools", "prompts", "resources", "server_credentials", "oauth_configs", "server_roots"})
    EXPECT_EQ(
        one(*db, "SELECT group_concat(DISTINCT server_id) FROM " + table + " WHERE server_id = 1"),
        "NULL")
        << table;
  // Six tools went in, one per server, and just the one of server 1 may go.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM tools"), "5");
  // Limited to the four keywords of this test, as seeded routes share the table. orphan must be
  // gone although no server row led to it, so routes are removed by the name they carry.
  EXPECT_EQ(texts(*db,
                  "SELECT keyword FROM intent_mappings WHERE keyword IN ('weather', 'my weather', "
                  "'orphan', "
                  "'cased') ORDER BY keyword"),
            (Strings{"cased", "my weather"}));
  // Each of these tables held one row per server. The rows of my-weather have the namespace in a
  // working directory here and there, which must not count as a match.
  for (std::string table : {"parameter_rules", "id_mappings", "intent_embeddings", "mcp_sessions",
                            "script_registry", "script_jobs"})
    EXPECT_EQ(one(*db, "SELECT group_concat(server_name) FROM " + table), "my-weather") << table;
  // A call row holds a session id and no server name, and the table has no foreign key. The
  // removal has to find the calls through their session, and so before the session rows are gone.
  EXPECT_EQ(one(*db, "SELECT group_concat(session_id) FROM mcp_session_calls"), "s2");
  EXPECT_EQ(one(*db, "SELECT group_concat(target_server) FROM script_intent_metadata"),
            "my-weather");
  // A single secret is read back, s2; the client secret of the removed server must not stay
  // behind.
  EXPECT_EQ(one(*db, "SELECT client_secret FROM oauth_configs"), "s2");
}

TEST_F(Migrations15To70Test, NamedServerRemovalLeavesNoRowEvenWithoutForeignKeys) {
  // With foreign keys on, the cascades could hide a DELETE that the migration lacks. The second
  // round turns them off, so every owned row has to be removed by the migration's own statements.
  for (bool foreign_keys : {true, false}) {
    SCOPED_TRACE(foreign_keys);
    // A file name for each round keeps the second from opening the database the first has already
    // migrated.
    auto db = migrated(52, foreign_keys ? "fk.db" : "nofk.db", foreign_keys);
    // Gives server 9 a row in each kind of table that refers to a server, by id or by name. Server
    // 10 has a tool with the same name, so a removal that went by tool name would take too much.
    exec(*db, R"(
      INSERT INTO mcp_servers (id, name, command, args) VALUES (9, 'QO-playwright-mcp', 'npx', '[]'),
                                                                (10, 'keep', 'npx', '[]');
      INSERT INTO tools (server_id, name) VALUES (9, 'browser_navigate'), (10, 'browser_navigate');
      INSERT INTO oauth_configs (server_id, client_secret) VALUES (9, 'secret'), (10, 'kept');
      INSERT INTO dynamic_oauth_clients (server_id, client_id, client_secret) VALUES (9, 'c', 'secret');
      INSERT INTO protected_resource_metadata (server_id, resource_server, prm_document) VALUES (9, 'r', '{}');
      INSERT INTO server_auto_approvals (server_id, operation_type) VALUES (9, 'sampling');
      INSERT INTO server_progress (server_id, operation_id) VALUES (9, 'op');
      INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES ('open page', 'QO-playwright-mcp', 'x');
      INSERT INTO script_registry (server_name, script_name, command, working_directory)
        VALUES ('QO-playwright-mcp', 'test', 'npm test', '/w');
      INSERT INTO script_jobs (job_id, server_name, script_name, command, working_directory)
        VALUES ('j', 'QO-playwright-mcp', 'test', 'npm test', '/w');
      INSERT INTO script_intent_metadata (keyword, target_server, target_script)
        VALUES ('run pw tests', 'QO-playwright-mcp', 'test');
    )");
    // Runs 53 alone, the step that takes out the named server.
    auto st = run_migrations_until(*db, 53);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(one(*db, "SELECT group_concat(name) FROM mcp_servers"), "keep");
    // The tool of server 10 stays, although its name equals that of the removed one.
    EXPECT_EQ(one(*db, "SELECT group_concat(server_id) FROM tools"), "10");
    EXPECT_EQ(one(*db, "SELECT group_concat(client_secret) FROM oauth_configs"), "kept");
    // The routes are counted for the removed server only, since seeded ones remain. The other
    // tables in the sum hold nothing but rows of server 9 and must be empty.
    EXPECT_EQ(
        one(*db,
            "SELECT (SELECT COUNT(*) FROM dynamic_oauth_clients) + "
            "(SELECT COUNT(*) FROM protected_resource_metadata) + "
            "(SELECT COUNT(*) FROM server_auto_approvals) + (SELECT COUNT(*) FROM server_progress) "
            "+ "
            "(SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'QO-playwright-mcp') + "
            "(SELECT COUNT(*) FROM script_registry) + (SELECT COUNT(*) FROM script_jobs) + "
            "(SELECT COUNT(*) FROM script_intent_metadata)"),
        "0");
  }
}

// Rows the earlier builds could not have foreseen: a skill and a keyword
// already present under their current names, free text where JSON is
// expected, tool names that only look like the old prefix.
TEST_F(Migrations15To70Test, RenamesGetPastThePersonsRows) {
  // Stops at 61 so that the rows below meet the renames of 62, 65 and 66 in the runner's order, in
  // the state those migrations expect to find.
  auto db = migrated(61);
  // Each group mixes a row that can be renamed with one that cannot: soul is already taken as a
  // skill, orv-channels ping as a keyword and qc_status as a tool of the same server.
  exec(*db, R"(
    INSERT INTO skills_registry (name, file_path, directory_path) VALUES
      ('qo-soul', '/s/qo-core/qo-soul/SKILL.md', '/s/qo-core/qo-soul'),
      ('soul', '/s/orv-core/soul/SKILL.md', '/s/orv-core/soul'),
      ('qo-hello', '/h/qo-core/qo-hello/SKILL.md', '/h/qo-core/qo-hello'),
      ('qo-stopping-point-test', '/m/my-skills/qo-stopping-point-test/SKILL.md', NULL);
    INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters) VALUES
      ('QO-channels ping', 'x', 't', NULL),
      ('orv-channels ping', 'mine', 't', NULL),
      ('note to self', 'mine', 't', 'skill_name = qo-soul'),
      ('my soul', 'mine', 't', '{"skill_name":"qo-soul","depth":2}');
    INSERT INTO mcp_servers (id, name, command, args) VALUES (3, 'srv', 'node', '[]');
    INSERT INTO tools (server_id, name) VALUES (3, 'ld4_status'), (3, 'qc_status'), (3, 'ld4_sync'),
                                               (3, 'LD4_upper'), (3, 'ld4xfoo');
  )");
  auto st = run_migrations_until(*db, 66);
  ASSERT_TRUE(st) << st.error().message();

  // qo-soul keeps its name and both paths because soul exists; changing the paths alone would
  // point the row at another skill's directory. hello has both path parts renamed, qo-core and its
  // own. The last skill lies under my-skills, so just its own directory changes, and its NULL path
  // stays NULL.
  EXPECT_EQ(texts(*db,
                  "SELECT name || '|' || file_path || '|' || ifnull(directory_path, '-') FROM "
                  "skills_registry "
                  "ORDER BY id"),
            (Strings{"qo-soul|/s/qo-core/qo-soul/SKILL.md|/s/qo-core/qo-soul",
                     "soul|/s/orv-core/soul/SKILL.md|/s/orv-core/soul",
                     "hello|/h/orv-core/hello/SKILL.md|/h/orv-core/hello",
                     "stopping-point-test|/m/my-skills/stopping-point-test/SKILL.md|-"}));
  // In my soul the skill name changes and depth stays at 2. The note holds the same words without
  // being JSON and is left alone, and the migration must not fail on it. QO-channels ping keeps
  // its old text because its new one is taken.
  EXPECT_EQ(texts(*db,
                  "SELECT keyword || '|' || server_name || '|' || ifnull(tool_parameters, '-') "
                  "FROM intent_mappings WHERE server_name IN ('x', 'mine') ORDER BY keyword"),
            (Strings{"QO-channels ping|x|-", "my soul|mine|{\"skill_name\":\"soul\",\"depth\":2}",
                     "note to self|mine|skill_name = qo-soul", "orv-channels ping|mine|-"}));
  // ld4_sync becomes qc_sync, but ld4_status has to stay beside the existing qc_status. LD4_upper
  // shows that case counts, and ld4xfoo that the underscore is meant literally; as a LIKE wildcard
  // it would match the x.
  EXPECT_EQ(texts(*db, "SELECT name FROM tools WHERE server_id = 3 ORDER BY name"),
            (Strings{"LD4_upper", "ld4_status", "ld4xfoo", "qc_status", "qc_sync"}));
}

// Covers seeds from both sides: values already there when 68 and 70 first run, and a value the
// person changes afterwards, before the two bodies run again.
TEST_F(Migrations15To70Test, SeedsKeepThePersonsValues) {
  auto db = migrated(67);
  // Both tables are made by hand ahead of their migrations, so the CREATE statements meet an
  // existing table and the seeds an existing key.
  exec(*db, R"(
    CREATE TABLE tenants (id TEXT PRIMARY KEY, display_name TEXT NOT NULL,
                          created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO tenants (id, display_name) VALUES ('self', 'Home');
    CREATE TABLE board_config (key TEXT PRIMARY KEY, value TEXT NOT NULL,
                               updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO board_config (key, value) VALUES ('dispatch_interval_secs', '60'), ('write_token_key_b64', 'k');
  )");
  auto st = run_migrations_until(*db, 70);
  ASSERT_TRUE(st) << st.error().message();
  // Changes a seeded row after the fact. A seed written with INSERT OR REPLACE would set the name
  // back when 68 is applied again just below.
  exec(*db, "UPDATE principals SET display_name = 'Helper' WHERE id = 'principal:assistant'");
  ASSERT_TRUE(apply(*db, run_migration_068));
  ASSERT_TRUE(apply(*db, run_migration_070));

  // The tenant is still called Home, where a new file has Self.
  EXPECT_EQ(one(*db, "SELECT group_concat(id || '=' || display_name) FROM tenants"), "self=Home");
  EXPECT_EQ(one(*db, "SELECT group_concat(id || '=' || display_name) FROM principals"),
            "principal:assistant=Helper");
  EXPECT_EQ(one(*db, "SELECT value FROM board_config WHERE key = 'dispatch_interval_secs'"), "60");
  // The 11 seeds plus write_token_key_b64. dispatch_interval_secs is itself one of the seeds, so
  // it is counted once and keeps its 60.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM board_config"), "12");
}

// Four separate files, each meeting a column migration in another state: column present, table
// present without the column, rows waiting for a default, and no table at all.
TEST_F(Migrations15To70Test, ColumnFormsTakeTheFileAsTheyFindIt) {
  // 16 below its version on a file that has the column already.
  {
    auto db = migrated(15, "16.db");
    // A second ALTER for the same column is an error in SQLite, so 16 has to look first and still
    // record its version.
    exec(*db, "ALTER TABLE server_credentials ADD COLUMN expires_at TEXT");
    auto st = run_migrations_until(*db, 16);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(versions(*db).back(), 16);
  }
  // 38 with a memory table in the core file adds the column to its rows.
  {
    // A new core file has no memory_chunks, so the table is made by hand here to reach the branch
    // of 38 that alters something.
    auto db = migrated(37, "38.db");
    exec(*db,
         "CREATE TABLE memory_chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL); "
         "INSERT INTO memory_chunks VALUES ('a', 'x')");
    ASSERT_TRUE(run_migrations_until(*db, 38));
    // The row was there before the column, so its 0 comes from the default in the column's
    // declaration.
    EXPECT_EQ(one(*db, "SELECT archived FROM memory_chunks"), "0");
  }
  // 61 on automations that lack the column.
  {
    auto db = migrated(60, "61.db");
    exec(*db, "INSERT INTO automations (name, trigger_json) VALUES ('a', '{}'), ('b', '{}')");
    ASSERT_TRUE(run_migrations_until(*db, 61));
    EXPECT_EQ(texts(*db, "SELECT post_to_chat FROM automations"), (Strings{"0", "0"}));
  }
  // 67 on a file that lost scheduled_tasks: re-created as a new file has it,
  // and 56 and 58 before it, finding no table, recorded without failing.
  {
    // Serves as the pattern for the comparison below: the schema of a file that never lost the
    // table.
    auto fresh = migrated(70, "fresh.db");
    auto db = migrated(55, "67.db");
    // SQLite drops a table's indexes along with it, so 67 has to bring those back too.
    exec(*db, "DROP TABLE scheduled_tasks");
    auto st = run_migrations_until(*db, 70);
    ASSERT_TRUE(st) << st.error().message();
    // Equal schemas mean that 67 restores run_count and depends_on as well, which 56 and 58 could
    // not add while the table was gone. The shared CREATE wording matters here, since a differing
    // text would show.
    EXPECT_EQ(schema(*db), schema(*fresh));
    EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM schema_version WHERE version IN (56, 58, 67)"), "3");
  }
}

// Migration 18 goes by server and tool name together. The four tools cover an unset timeout, a
// timeout of 30, another tool of the same server and the same tool on another server.
TEST_F(Migrations15To70Test, AuditToolsOfTheBrowserServerGetTwoMinutes) {
  auto db = migrated(17);
  exec(*db, R"(
    INSERT INTO mcp_servers (id, name, command, args) VALUES (1, 'browser-tools-stdio', 'npx', '[]'),
                                                              (2, 'other', 'npx', '[]');
    INSERT INTO tools (server_id, name, timeout_seconds) VALUES (1, 'runSEOAudit', NULL), (1, 'runNextJSAudit', 30),
      (1, 'takeScreenshot', NULL), (2, 'runSEOAudit', NULL);
  )");
  ASSERT_TRUE(run_migrations_until(*db, 18));
  // The 30 is overwritten with 120 just like the unset value, so 18 does not keep a timeout
  // already chosen for an audit tool. The dashes are NULL timeouts left as they were.
  EXPECT_EQ(
      texts(*db,
            "SELECT server_id || ':' || name || ':' || ifnull(timeout_seconds, '-') FROM tools "
            "ORDER BY id"),
      (Strings{"1:runSEOAudit:120", "1:runNextJSAudit:120", "1:takeScreenshot:-",
               "2:runSEOAudit:-"}));
}

}  // namespace
}  // namespace orv::db
