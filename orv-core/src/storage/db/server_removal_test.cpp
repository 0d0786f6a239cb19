// Removing a server on a real core file: rows of two servers in every table
// of the removal list (seeded by walking that list), orphans of servers gone
// earlier, a removal that fails at any one table leaving everything in
// place, and the leftover check.
#include "db/server_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::row_counts;
using orv::testing::texts;

class ServerRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "orv-core.db";
    auto opened = Database::new_(path_.string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    gone_ = add("gone");
    kept_ = add("kept");
    for (const auto& step : kServerRemovalSteps) {
      if (step.table == "mcp_servers") continue;
      seed(step.table, "gone", gone_);
      seed(step.table, "kept", kept_);
    }
    // A session of "gone" with a call of its own, besides the call recorded
    // under the server's name.
    exec(*db_,
         "INSERT INTO mcp_sessions (session_id, server_name, server_command) VALUES ('s-gone', "
         "'gone', 'c');"
         "INSERT INTO mcp_session_calls (session_id, tool_name) VALUES ('s-gone', 't');");
  }

  std::int64_t add(std::string_view name) {
    auto id = db_->upsert_server(name, MCPConnectionType::STDIO{"c", {}}, std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(-1);
  }

  // One row of `table` belonging to the server: its id in server_id, its
  // name in server_name (and, for the recorded calls, in session_id), and a
  // value for every other column that must have one.
  void seed(std::string_view table, const std::string& name, std::int64_t id) {
    seed(*db_, table, name, id);
  }
  void seed(Database& db, std::string_view table, const std::string& name, std::int64_t id) {
    std::string columns, values;
    for (const auto& col : texts(db,
                                 "SELECT name || '|' || type || '|' || \"notnull\" || '|' || "
                                 "(dflt_value IS NOT NULL) || '|' || pk FROM pragma_table_info('" +
                                     std::string(table) + "')")) {
      const auto f = split(col);
      const std::string& column = f[0];
      std::string value;
      if (column == "server_id")
        value = std::to_string(id);
      else if (column == "server_name" || (table == "mcp_session_calls" && column == "session_id"))
        value = "'" + name + "'";
      else if ((f[2] == "1" && f[3] == "0" && f[4] == "0") || (f[4] != "0" && f[1] != "INTEGER"))
        value = f[1] == "BLOB"      ? "x'00'"
                : f[1] == "INTEGER" ? "1"
                                    : "'" + name + "-" + column + "'";
      else
        continue;
      columns += (columns.empty() ? "" : ", ") + column;
      values += (values.empty() ? "" : ", ") + value;
    }
    exec(db, "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + values + ")");
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out(1);
    for (char ch : s) {
      if (ch == '|')
        out.emplace_back();
      else
        out.back() += ch;
    }
    return out;
  }

  // Rows of the server in the table its removal step names.
  std::string rows_of(const ServerRemovalStep& step, std::string_view name, std::int64_t id) {
    const std::string key = step.table == "mcp_servers"         ? "id"
                            : step.table == "mcp_session_calls" ? "session_id"
                            : step.key == ServerKey::kId        ? "server_id"
                                                                : "server_name";
    const std::string value =
        step.key == ServerKey::kId ? std::to_string(id) : "'" + std::string(name) + "'";
    return one(*db_,
               "SELECT COUNT(*) FROM " + std::string(step.table) + " WHERE " + key + " = " + value);
  }

  // Rows of servers that no longer exist, written past the foreign keys.
  void seed_orphans() {
    auto raw = orv::testing::open_core(path_, false);
    for (std::string_view table : kServerOrphanTables) {
      const std::string t(table);
      const std::string cols = t == "resources"            ? "server_id, uri"
                               : t == "server_credentials" ? "server_id, credential_type"
                                                           : "server_id, name";
      exec(*raw, "INSERT INTO " + t + " (" + cols + ") VALUES (999, 'orphan')");
    }
  }

  orv::testing::TempDir dir_;
  std::filesystem::path path_;
  DatabasePtr db_;
  std::int64_t gone_ = 0;
  std::int64_t kept_ = 0;
};

TEST_F(ServerRemoval, RemovesEveryRowOfTheServerAndTheOrphansAndNothingElse) {
  seed_orphans();
  for (const auto& step : kServerRemovalSteps) {
    SCOPED_TRACE(step.table);
    EXPECT_NE(rows_of(step, "gone", gone_), "0");
  }
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_session_calls WHERE session_id = 's-gone'"), "1");
  EXPECT_EQ(db_->removal_leftovers("gone"), false);

  auto removed = db_->remove_server("gone");
  ASSERT_TRUE(removed) << removed.error().chain();
  for (const auto& step : kServerRemovalSteps) {
    SCOPED_TRACE(step.table);
    EXPECT_EQ(rows_of(step, "gone", gone_), "0");
    EXPECT_NE(rows_of(step, "kept", kept_), "0");
  }
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_session_calls WHERE session_id = 's-gone'"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_sessions WHERE session_id = 's-gone'"), "0");
  for (std::string_view table : kServerOrphanTables)
    EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE server_id = 999"),
              "0")
        << table;

  EXPECT_EQ(db_->removal_leftovers("gone"), true);
  EXPECT_EQ(db_->removal_leftovers("kept"), false);

  auto again = db_->remove_server("gone");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Query returned no rows");
}

TEST_F(ServerRemoval, ARemovalThatFailsAtAnyTableLeavesEverythingInPlace) {
  seed_orphans();
  const auto before = row_counts(*db_);
  std::vector<std::string> tables;
  for (const auto& step : kServerRemovalSteps) tables.emplace_back(step.table);
  for (const auto& table : tables) {
    SCOPED_TRACE(table);
    exec(*db_, "CREATE TRIGGER block_removal BEFORE DELETE ON " + table +
                   " BEGIN SELECT RAISE(ABORT, 'removal blocked'); END");
    auto removed = db_->remove_server("gone");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "removal blocked");
    exec(*db_, "DROP TRIGGER block_removal");
    EXPECT_EQ(row_counts(*db_), before);
    EXPECT_EQ(db_->server_exists("gone"), true);
  }
  // Failing in the orphan sweep, after every table of the server.
  exec(*db_,
       "CREATE TRIGGER block_sweep BEFORE DELETE ON prompts WHEN OLD.server_id = 999 "
       "BEGIN SELECT RAISE(ABORT, 'sweep blocked'); END");
  auto swept = db_->remove_server("gone");
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error().message(), "sweep blocked");
  EXPECT_EQ(row_counts(*db_), before);
  EXPECT_EQ(db_->removal_leftovers("gone"), false);
}

TEST_F(ServerRemoval, LeftoversCountOrphansOfAnyServerAndRowsKeyedByTheName) {
  ASSERT_TRUE(db_->remove_server("gone"));
  EXPECT_EQ(db_->removal_leftovers("gone"), true);
  EXPECT_EQ(db_->removal_leftovers("never-registered"), true);

  // Name-keyed rows written after the removal (past the foreign keys).
  auto raw = orv::testing::open_core(path_, false);
  for (std::string_view table : kServerNameLeftoverTables) {
    SCOPED_TRACE(table);
    seed(*raw, table, "gone", gone_);
    EXPECT_EQ(db_->removal_leftovers("gone"), false);
    EXPECT_EQ(db_->removal_leftovers("never-registered"), true);
    exec(*db_, "DELETE FROM " + std::string(table) + " WHERE server_name = 'gone'");
  }

  // An orphan of some other server counts for every name whose row is gone.
  exec(*raw, "INSERT INTO tools (server_id, name) VALUES (999, 'orphan')");
  EXPECT_EQ(db_->removal_leftovers("never-registered"), false);
  EXPECT_EQ(db_->removal_leftovers("kept"), false);

  // A count that cannot run counts as nothing left; the existence check
  // cannot be skipped.
  exec(*raw, "DELETE FROM tools WHERE server_id = 999; DROP TABLE id_mappings;");
  EXPECT_EQ(db_->removal_leftovers("gone"), true);
  exec(*raw, "ALTER TABLE mcp_servers RENAME TO mcp_servers_old");
  EXPECT_FALSE(db_->removal_leftovers("gone"));
}

}  // namespace
}  // namespace orv::db
