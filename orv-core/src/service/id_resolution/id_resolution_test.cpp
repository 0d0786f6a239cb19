// Reading id_mappings back from a real core file.
#include "id_resolution/id_resolution.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::id_resolution {
namespace {

// Gives each test its own database file in a temporary directory, so rows and dropped tables do
// not carry over.
class IdResolutionTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so `db_` is not dereferenced unless
  // opening succeeded.
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = std::move(*opened);
  }

  // The store that sync-mappings uses.
  void store(const char* server, const char* type, const char* name, const char* id) {
    auto r = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT OR REPLACE INTO id_mappings (server_name, entity_type, name, mapped_id, updated_at)"
          " VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)",
          server, type, name, id);
    });
    ASSERT_TRUE(r) << r.error().chain();
  }
  void exec(const char* sql) {
    auto r = db_->with([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << r.error().chain();
  }

  // Declared before `db_` because members are destroyed in reverse order: the database goes first,
  // while its directory still exists.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(IdResolutionTest, LoadsOneServersMappingsInOrder) {
  // Rows go in out of order, so the sorted result must come from the query and not from insertion.
  store("slack", "users", "zoe", "U9");
  store("slack", "channels", "general", "C1");
  store("slack", "users", "Adam", "U1");
  store("slack", "channels", "general", "C2");  // learnt again: replaces the old id
  store("linear", "projects", "orv", "P1");
  // This server name is SQL-like text. Bound as a parameter it is compared as one plain string, so
  // it neither widens the "slack" query nor fails to find its own single row.
  store("slack' OR '1'='1", "users", "mallory", "X");

  auto got = load_mappings(*db_, "slack");
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, (std::vector<IdMapping>{{"channels", "general", "C2"},
                                          {"users", "Adam", "U1"},
                                          {"users", "zoe", "U9"}}));
  auto none = load_mappings(*db_, "github");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto odd = load_mappings(*db_, "slack' OR '1'='1");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 1u);
}

TEST_F(IdResolutionTest, AnUnreadableRowFailsTheWholeCall) {
  store("slack", "channels", "general", "C1");
  // X'0102' is a blob, which SQLite keeps as a blob even in a text column. The "channels" row
  // sorts first and reads well, yet the call returns the error and not a partial list.
  exec("INSERT INTO id_mappings (server_name, entity_type, name, mapped_id)"
       " VALUES ('slack', 'users', 'bot', X'0102')");
  auto got = load_mappings(*db_, "slack");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("mapped_id"), std::string::npos) << got.error().chain();
}

TEST_F(IdResolutionTest, MissingTableIsTheDatabasesError) {
  // Without the table the SELECT cannot be prepared, and SQLite's own message reaches the caller.
  exec("DROP TABLE id_mappings");
  auto got = load_mappings(*db_, "slack");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("no such table: id_mappings"), std::string::npos)
      << got.error().chain();
}

}  // namespace
}  // namespace orv::id_resolution
