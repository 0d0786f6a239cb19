// The core file's base schema on new and older files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

// Runs create_base_schema on a real SQLite file and judges it by reading the catalogue back. Each
// test opens its own connection with open(), sets up whatever tables it wants the schema to meet,
// runs the schema and compares. The helpers turn query results into lists of strings, so one
// comparison covers names, number and order together. Tests that seed tables do so before
// create_base_schema, because what matters is how it treats a file that already holds something.
class BaseSchemaTest : public ::testing::Test {
 protected:
  DatabasePtr open() {
    auto c = Connection::open((dir_.path() / "orv-core.db").string(), kReadWrite | kCreate | kUri | kNoMutex);
    EXPECT_TRUE(c) << c.error().message();
    auto db = std::make_shared<Database>(std::move(*c));
    // SQLite keeps this setting per connection, not in the file, so it has to be made on each
    // open. With it on, a row in a table that declares a reference needs its parent first.
    db->with([](Connection& conn) { EXPECT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON")); });
    return db;
  }

  static void exec(Database& db, std::string_view sql) {
    db.with([&](Connection& c) {
      // ASSERT_TRUE returns from the lambda only: a failing statement marks the test as failed,
      // but the calling test goes on to its next line.
      auto st = c.execute_batch(sql);
      ASSERT_TRUE(st) << st.error().message();
    });
  }

  // Collects the first column of each row as text, so queries with several values join them into
  // one column with ||. The loop stops on the first step that yields no row.
  static std::vector<std::string> names(Database& db, std::string_view sql) {
    std::vector<std::string> out;
    db.with([&](Connection& c) {
      auto st = c.prepare(sql);
      ASSERT_TRUE(st) << st.error().message();
      while (st->step().value_or(false)) out.push_back(st->column_text(0));
    });
    return out;
  }

  static std::vector<std::string> columns(Database& db, std::string_view table) {
    // cid is the position in the table, so the list shows declared order, with columns added later
    // by ALTER TABLE at the end. A table that does not exist gives an empty list, not an error.
    return names(db, "SELECT name FROM pragma_table_info('" + std::string(table) + "') ORDER BY cid");
  }

  // sql of every object, in catalogue order: changes when anything is added.
  static std::vector<std::string> dump(Database& db) {
    // Indexes that SQLite makes itself for UNIQUE have a NULL sql. Without ifnull the whole
    // concatenation would become NULL for them.
    return names(db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY rowid");
  }

  // The database of a test is a local of its body, so it is let go before this member is
  // destroyed.
  testing::TempDir dir_;
};

TEST_F(BaseSchemaTest, NewFileGetsEveryTableIndexAndColumnInOrder) {
  auto db = open();
  ASSERT_TRUE(create_base_schema(*db));

  // sqlite_sequence is left out because SQLite adds it by itself once a table uses AUTOINCREMENT.
  EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master WHERE type='table' AND name != 'sqlite_sequence' ORDER BY name"),
            (std::vector<std::string>{"id_mappings", "intent_mappings", "mcp_servers", "prompts", "resources",
                                      "scheduled_tasks", "skills_registry", "tools"}));
  // The name pattern keeps out the sqlite_autoindex entries that back UNIQUE constraints.
  EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_id_mappings_lookup", "idx_id_mappings_server", "idx_scheduled_tasks_enabled",
                                      "idx_scheduled_tasks_next_run", "idx_skills_active", "idx_skills_name",
                                      "idx_skills_path"}));
  EXPECT_EQ(columns(*db, "mcp_servers"),
            (std::vector<std::string>{"id", "name", "command", "args", "created_at", "lifecycle_type",
                                      "reminder_message"}));
  auto tasks = columns(*db, "scheduled_tasks");
  // Stops the test before the indexing below could run past the end: 13 columns make 12 the last
  // valid index.
  ASSERT_EQ(tasks.size(), 13u);
  EXPECT_EQ(tasks[11], "run_count");
  EXPECT_EQ(tasks[12], "depends_on");
  EXPECT_EQ(columns(*db, "tools"),
            (std::vector<std::string>{"id", "server_id", "name", "description", "input_schema", "enabled"}));
  // No version table: the file reads as version 0 until migration 3.
  EXPECT_TRUE(names(*db, "SELECT name FROM sqlite_master WHERE name='schema_version'").empty());

  // Defaults land where the declared types say.
  exec(*db, "INSERT INTO mcp_servers (name, command, args) VALUES ('fs', 'node', '[]');"
            "INSERT INTO scheduled_tasks (name, schedule, payload) VALUES ('t', '* * * * *', 'hi');"
            "INSERT INTO skills_registry (name, file_path) VALUES ('s', '/x');");
  EXPECT_EQ(names(*db, "SELECT lifecycle_type FROM mcp_servers"), std::vector<std::string>{"ephemeral"});
  // The text reads as cron, query, enabled 1, one_shot 0, run_count 0. If one default were
  // missing, its NULL would swallow the whole string.
  EXPECT_EQ(names(*db, "SELECT schedule_type || payload_type || enabled || one_shot || run_count FROM scheduled_tasks"),
            std::vector<std::string>{"cronquery100"});
  // Likewise 1.0.0, trusted, human and is_active 1.
  EXPECT_EQ(names(*db, "SELECT version || lifecycle_state || origin || is_active FROM skills_registry"),
            std::vector<std::string>{"1.0.0trustedhuman1"});
}

TEST_F(BaseSchemaTest, SecondRunChangesNothing) {
  auto db = open();
  ASSERT_TRUE(create_base_schema(*db));
  // The server is inserted first and gets id 1 in the empty table, which is the server_id the tool
  // row names.
  exec(*db, "INSERT INTO mcp_servers (name, command, args) VALUES ('fs', 'node', '[]');"
            "INSERT INTO tools (server_id, name) VALUES (1, 'read');");
  auto before = dump(*db);
  auto st = create_base_schema(*db);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(dump(*db), before);
  // The dump alone would not notice a table dropped and created again with the same text; the
  // surviving row does.
  EXPECT_EQ(names(*db, "SELECT COUNT(*) FROM tools"), std::vector<std::string>{"1"});
}

TEST_F(BaseSchemaTest, OlderTablesGainTheirColumnsAndKeepTheirRows) {
  auto db = open();
  // A file from before tools.enabled, run_count, depends_on, lifecycle_type and reminder_message,
  // and without mcp_servers at all.
  exec(*db, R"(
    CREATE TABLE tools (id INTEGER PRIMARY KEY, server_id INTEGER NOT NULL, name TEXT NOT NULL,
                        description TEXT, input_schema TEXT, UNIQUE(server_id, name));
    INSERT INTO tools (server_id, name) VALUES (1, 'read'), (1, 'write');
    CREATE TABLE prompts (id INTEGER PRIMARY KEY, server_id INTEGER NOT NULL, name TEXT NOT NULL,
                          description TEXT, arguments TEXT, UNIQUE(server_id, name));
    INSERT INTO prompts (server_id, name) VALUES (1, 'greet');
    CREATE TABLE scheduled_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                                  schedule TEXT NOT NULL, schedule_type TEXT NOT NULL DEFAULT 'cron',
                                  payload_type TEXT NOT NULL DEFAULT 'query', payload TEXT NOT NULL,
                                  enabled INTEGER NOT NULL DEFAULT 1, one_shot INTEGER NOT NULL DEFAULT 0,
                                  next_run_at TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, last_run_at TEXT);
    INSERT INTO scheduled_tasks (name, schedule, payload) VALUES ('nightly', '0 3 * * *', 'tidy');
  )");
  auto st = create_base_schema(*db);
  ASSERT_TRUE(st) << st.error().message();

  // The rows were written before the column existed, so the 1 can only come from the default of
  // the added column.
  EXPECT_EQ(names(*db, "SELECT name || ':' || enabled FROM tools ORDER BY id"),
            (std::vector<std::string>{"read:1", "write:1"}));
  EXPECT_EQ(names(*db, "SELECT name FROM prompts"), std::vector<std::string>{"greet"});
  // run_count is filled with 0, while depends_on has no default and stays NULL, shown here as a
  // dash.
  EXPECT_EQ(names(*db, "SELECT name || ':' || run_count || ':' || ifnull(depends_on, '-') FROM scheduled_tasks"),
            std::vector<std::string>{"nightly:0:-"});
  auto servers = columns(*db, "mcp_servers");
  // size() is unsigned, so size() - 2 would wrap around on a shorter list.
  ASSERT_GE(servers.size(), 2u);
  EXPECT_EQ(servers[servers.size() - 2], "lifecycle_type");
  EXPECT_EQ(servers.back(), "reminder_message");
}

// SQLite keeps tables and indexes in one namespace, and IF NOT EXISTS skips only an existing table
// or view, so an index of the same name is still an error.
TEST_F(BaseSchemaTest, FailingCreateStopsTheSchemaWithItsError) {
  auto db = open();
  // An index squatting on the name `tools` makes its CREATE fail.
  exec(*db, "CREATE TABLE squatter (x); CREATE INDEX tools ON squatter (x)");
  auto st = create_base_schema(*db);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "there is already an index named tools");
  // These three come after tools in the creation order, so their absence shows that the run
  // stopped at the first error.
  EXPECT_TRUE(names(*db, "SELECT name FROM sqlite_master WHERE name IN ('prompts','resources','skills_registry')").empty());
  // What came before the failure stays.
  EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master WHERE type='table' AND name IN ('mcp_servers','scheduled_tasks') "
                       "ORDER BY name"),
            (std::vector<std::string>{"mcp_servers", "scheduled_tasks"}));
}

}  // namespace
}  // namespace orv::db
