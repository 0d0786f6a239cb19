// The small accessors and upkeep steps of a Database, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempDir;

// Each test has its own folder and database file. The file starts without the application's
// tables, so a test creates just the ones it needs, in a reduced form, and can also check what
// happens while a table is missing.
class Accessors : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open_existing(path().string());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // `db_`.
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  fs::path path() const { return dir_.path() / "orv-core.db"; }
  void exec(std::string_view sql) {
    // The assertion returns from the lambda only. A failing statement marks the test as failed,
    // but the lines after the exec call still run.
    db_->with([&](Connection& c) { ASSERT_TRUE(c.execute_batch(sql)) << sql; });
  }
  std::int64_t count(std::string_view sql) {
    // A failed query gives -1, which no COUNT can return, so it cannot pass for an expected
    // number.
    return db_->with([&](Connection& c) { return c.query_int(sql); }).value_or(-1);
  }
  // Normalised dump of the schema, to show that a step changed nothing.
  std::vector<std::string> schema() {
    std::vector<std::string> out;
    db_->with([&](Connection& c) {
      auto st = c.prepare("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master");
      ASSERT_TRUE(st);
      while (st->step().value_or(false)) {
        std::string s = st->column_text(0), squeezed;
        // Each run of white space shrinks to one space: a newline followed by two spaces ends up
        // as a single space. Differences in the layout of the SQL text then do not matter.
        for (char ch : s)
          if (!(std::isspace(static_cast<unsigned char>(ch)) && !squeezed.empty() && squeezed.back() == ' '))
            squeezed += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        out.push_back(squeezed);
      }
    });
    // The query has no ORDER BY, so the lines are sorted to make two dumps comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so `db_` lets go of the database before `dir_` goes
  // away. Keep this order.
  TempDir dir_;
  DatabasePtr db_;
};

TEST_F(Accessors, CheckpointTruncatesTheLogUnlessAReaderHoldsAnOldSnapshot) {
  exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  auto idle = db_->wal_checkpoint();
  ASSERT_TRUE(idle) << idle.error().message();
  EXPECT_EQ(idle->busy, 0);
  EXPECT_EQ(idle->log, idle->checkpointed);
  // TRUNCATE cuts the log to zero bytes but leaves the file in place, so its size can be asked
  // for.
  EXPECT_EQ(fs::file_size(path().string() + "-wal"), 0u);

  auto reader = Connection::open(path().string(), kReadOnly);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->execute_batch("BEGIN"));
  // BEGIN alone takes no snapshot; the first read does. Without this query the reader would hold
  // nothing back and the checkpoint below would succeed.
  ASSERT_TRUE(reader->query_int("SELECT COUNT(*) FROM t"));
  // This row is written after the reader's snapshot, so the log now holds a frame that the reader
  // must not see.
  exec("INSERT INTO t VALUES (2)");

  ::setenv("DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  // The message is written only in debug mode, so DEBUG is set around this one call and removed
  // again before other tests in the process run.
  auto busy = db_->wal_checkpoint();
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("DEBUG");
  // Being held up is not an error: the result is good and carries the flag.
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->busy, 1);
  EXPECT_EQ(err, "[db] wal_checkpoint: busy=1 — a reader held an old snapshot, WAL not truncated\n");
  EXPECT_GT(fs::file_size(path().string() + "-wal"), 0u);

  // Ending the read transaction releases the snapshot, and the same checkpoint can now empty the
  // log.
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
  EXPECT_TRUE(db_->checkpoint_truncate());
  EXPECT_EQ(fs::file_size(path().string() + "-wal"), 0u);
}

TEST_F(Accessors, FilePathAndParentFolder) {
  EXPECT_EQ(db_->file_path(), path().string());
  EXPECT_EQ(db_->parent_dir(), dir_.path());

  // A database in memory separates the two accessors: file_path gives the empty name as a text,
  // while parent_dir gives nothing.
  auto memory = std::make_shared<Database>(*Connection::open(":memory:", kReadWrite | kCreate));
  EXPECT_EQ(memory->file_path(), std::string());
  EXPECT_EQ(memory->parent_dir(), std::nullopt);
}

TEST_F(Accessors, CountsAndReadsForReports) {
  for (auto result : {db_->count_servers()}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("no such table: ")) << result.error().message();
  }
  // With no tables yet, the version read reports an error, while the job question can only say
  // false.
  EXPECT_FALSE(db_->max_schema_version());
  EXPECT_FALSE(db_->import_job_is_extracting("job"));

  exec("CREATE TABLE schema_version (version INTEGER);"
       "CREATE TABLE mcp_servers (id INTEGER PRIMARY KEY, name TEXT, command TEXT);"
       "CREATE TABLE import_jobs (id TEXT, status TEXT);");
  // The table exists but is empty, which counts as version 0 and not as an error.
  EXPECT_EQ(db_->max_schema_version(), 0);
  // The highest version sits between the two others, so neither the first nor the last row would
  // pass for the maximum.
  exec("INSERT INTO schema_version VALUES (3), (108), (41);"
       "INSERT INTO mcp_servers (name) VALUES ('a'), ('b');"
       "INSERT INTO import_jobs VALUES ('j1', 'extracting'), ('j2', 'done');");
  EXPECT_EQ(db_->max_schema_version(), 108);
  EXPECT_EQ(db_->count_servers(), 2);
  EXPECT_TRUE(db_->import_job_is_extracting("j1"));
  EXPECT_FALSE(db_->import_job_is_extracting("j2"));
  // The id is bound as a value, so the quotes in it are plain characters of an id that no job has.
  EXPECT_FALSE(db_->import_job_is_extracting("j1' OR '1'='1"));

  // 3000000000 fits SQLite's 64-bit integer but not the 32-bit result, whose limit is 2147483647,
  // so the call has to fail instead of wrapping round.
  exec("INSERT INTO schema_version VALUES (3000000000)");
  EXPECT_FALSE(db_->max_schema_version());
}

TEST_F(Accessors, SelfPrincipalKeepsAnExistingTenantAndRefusesADuplicate) {
  exec("CREATE TABLE tenants (id TEXT PRIMARY KEY, display_name TEXT);"
       "CREATE TABLE principals (id TEXT PRIMARY KEY, tenant_id TEXT, display_name TEXT, email TEXT, is_self INTEGER);"
       "INSERT INTO tenants VALUES ('t1', 'Household');");
  SelfPrincipal me{"p1", "t1", "Me", std::nullopt};
  // Tenant 't1' is already there as 'Household'; the call must add the principal and leave that
  // name alone.
  ASSERT_TRUE(db_->insert_self_principal(me));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = 't1' AND display_name = 'Household'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM principals WHERE id = 'p1' AND email IS NULL AND is_self = 1"), 1);

  // The principal id repeats while the tenant id is new, so the first insert succeeds and the
  // second one fails on the primary key.
  SelfPrincipal again{"p1", "t2", "Me", "me@example.org"};
  auto dup = db_->insert_self_principal(again);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message().find("UNIQUE constraint failed"), std::string::npos);
  // The new tenant of the failed call stays; it is written first, without a transaction.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE id = 't2' AND display_name = 'Self'"), 1);
}

TEST_F(Accessors, ServerUpkeepAfterMigrations) {
  exec("CREATE TABLE mcp_servers (id INTEGER PRIMARY KEY, name TEXT, command TEXT);"
       "CREATE TABLE intent_mappings (keyword TEXT, server_name TEXT);"
       "INSERT INTO mcp_servers (name, command) VALUES ('a', 'node'), ('b', 'python3'), ('c', 'node');"
       "INSERT INTO intent_mappings VALUES ('k1', 'a'), ('k2', 'gone'), ('k3', 'orv-core'), ('k4', 'gone');");

  // Without the install's own Node.js nothing is rewritten.
  EXPECT_EQ(lock_servers_to_bundled_node(*db_), 0);
  // Both 'node' rows, servers a and c, still have their old command.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers WHERE command = 'node'"), 2);
  fs::create_directories(dir_.path() / ".node");
  // An empty file at this path is enough for the step to act; it is not run here.
  std::ofstream(dir_.path() / ".node" / "node") << "";
  // Only the two servers whose command is 'node' change, and the call returns that number;
  // 'python3' is left as it was.
  EXPECT_EQ(lock_servers_to_bundled_node(*db_), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers WHERE command = './.node/node'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers WHERE command = 'python3'"), 1);

  auto memory = std::make_shared<Database>(*Connection::open(":memory:", kReadWrite | kCreate));
  // There is no folder beside an in-memory database in which to look for Node.js, and the answer
  // is 0 even though this database has no mcp_servers table.
  EXPECT_EQ(lock_servers_to_bundled_node(*memory), 0);

  // k2 and k4 point to 'gone' and are deleted. k1 stays because server a is registered, and k3
  // stays because of the exception for 'orv-core', which has no row in mcp_servers here.
  EXPECT_EQ(delete_orphan_intent_mappings(*db_), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM intent_mappings"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'orv-core'"), 1);
}

TEST_F(Accessors, IntelligenceViewsCountOnlyCommandEntriesAndAreCreatedOnce) {
  // Entry e4 differs from e1 by its type 'chat' and must not be counted anywhere. Entry e5 is a
  // command with an empty query, which the examples leave out but the success rates include.
  exec("CREATE TABLE conversation_entries (entry_id TEXT, user_query TEXT, timestamp TEXT, interaction_type TEXT);"
       "CREATE TABLE conversation_tool_executions (entry_id TEXT, server_name TEXT, tool_name TEXT,"
       "  parameters TEXT, success BOOLEAN, error_message TEXT);"
       "INSERT INTO conversation_entries VALUES"
       "  ('e1', 'weather in Oslo', '2024-01-01 10:00:00', 'qo_command'),"
       "  ('e2', 'weather in Oslo', '2024-01-02 10:00:00', 'qo_command'),"
       "  ('e3', 'weather in Rome', '2024-01-03 10:00:00', 'qo_command'),"
       "  ('e4', 'weather in Oslo', '2024-01-04 10:00:00', 'chat'),"
       "  ('e5', '', '2024-01-05 10:00:00', 'qo_command');"
       "INSERT INTO conversation_tool_executions VALUES"
       "  ('e1', 'wx', 'forecast', '{\"city\":\"Oslo\"}', 1, NULL),"
       "  ('e2', 'wx', 'forecast', '{\"city\":\"Oslo\"}', 1, NULL),"
       "  ('e3', 'wx', 'forecast', '{}', 0, 'timeout'),"
       "  ('e4', 'wx', 'forecast', '{}', 1, NULL),"
       "  ('e5', 'wx', 'forecast', '{}', 1, NULL);");
  ASSERT_TRUE(db_->create_intelligence_views());
  auto first = schema();
  ASSERT_TRUE(db_->create_intelligence_views());
  // A second call must succeed and leave the schema as the first one made it.
  EXPECT_EQ(schema(), first);

  // e1 and e2 share server, tool and query, so they form one row with a count of 2; e3 failed, and
  // e4 and e5 are filtered out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM real_working_examples"), 1);
  EXPECT_EQ(count("SELECT success_count FROM real_working_examples WHERE working_query = 'weather in Oslo'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM top_failure_patterns WHERE error_message = 'timeout' AND failure_count = 1"
                  " AND failed_query = 'weather in Rome'"),
            1);
  // Three columns are packed into one number so that a single query checks them all. The attempts
  // are e1, e2, e3 and e5, of which only e3 failed: 4, 3 and 1 give 4301.
  EXPECT_EQ(count("SELECT total_attempts * 1000 + successful_attempts * 100 + failed_attempts FROM tool_success_rates"),
            4000 + 300 + 1);
  auto rate = db_->with([](Connection& c) { return c.query_optional_text("SELECT success_rate_percent FROM tool_success_rates"); });
  ASSERT_TRUE(rate && *rate);
  // 100.0 * 3 / 4 rounded to one decimal is a REAL, which SQLite writes as text with its decimal
  // point.
  EXPECT_EQ(**rate, "75.0");
}

}  // namespace
}  // namespace orv::db
