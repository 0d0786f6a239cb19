// Id mappings written on a real core file, one at a time and from a
// discovery answer.
#include "id_resolution/save_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "id_resolution/id_resolution.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::id_resolution {
namespace {

using orv::testing::exec;

// Starts each test with an empty `id_mappings` table on top of the shared core database fixture,
// because the assertions count and read the whole table.
class SaveMapping : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone; this wrapper stops
    // here too, before `db_` is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_, "DELETE FROM id_mappings");
  }
  // Reads a single value as text; a query that yields none gives an empty string.
  std::string one(const std::string& sql) {
    return db_->with([&](db::Connection& c) { return c.query_optional_text(sql).value().value_or(""); });
  }
};

TEST_F(SaveMapping, SavingTwiceKeepsOneRowWithBothTimesMoved) {
  EXPECT_TRUE(save_mapping(*db_, "demo", "projects", "Alpha", "p0").value());
  // CURRENT_TIMESTAMP has a resolution of one second, so two saves in a row could carry equal
  // times. Moving both stamps back to 2000 makes the second save's change visible.
  exec(*db_, "UPDATE id_mappings SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  EXPECT_TRUE(save_mapping(*db_, "demo", "projects", "Alpha", "p1").value());

  EXPECT_EQ(one("SELECT COUNT(*) FROM id_mappings"), "1");
  EXPECT_EQ(one("SELECT mapped_id FROM id_mappings"), "p1");
  // These stamps sort as text in time order, and SQLite yields 1 when both comparisons hold.
  EXPECT_EQ(one("SELECT created_at > '2000-01-01 00:00:00' AND updated_at > '2000-01-01 00:00:00' "
                "FROM id_mappings"),
            "1");
}

TEST_F(SaveMapping, ADiscoveryAnswerStoresEachEntityAndCountsReplacements) {
  const auto answer = nlohmann::json::parse(
      R"({"projects":[{"id":"p1","name":"Alpha"},{"id":"p2","name":"Beta"}],"note":"x"})");
  EXPECT_EQ(learn_from_discovery_tools(*db_, "demo", answer).value(), 2u);
  // All already stored: still counted, since each is written again.
  EXPECT_EQ(learn_from_discovery_tools(*db_, "demo", answer).value(), 2u);
  EXPECT_EQ(load_mappings(*db_, "demo").value(),
            (std::vector<IdMapping>{{"projects", "Alpha", "p1"}, {"projects", "Beta", "p2"}}));
  // An answer without any named object is a success with a count of zero, not an error.
  EXPECT_EQ(learn_from_discovery_tools(*db_, "demo", nlohmann::json::parse(R"({"ok":true})")).value(),
            0u);
}

TEST_F(SaveMapping, AFailedWriteEndsTheWalkAndKeepsEarlierRows) {
  // A trigger that refuses the second name stands in for a write the
  // database turns down.
  exec(*db_,
       "CREATE TRIGGER refuse_beta BEFORE INSERT ON id_mappings WHEN NEW.name = 'Beta' "
       "BEGIN SELECT RAISE(ABORT, 'no beta'); END");
  const auto answer = nlohmann::json::parse(
      R"({"projects":[{"id":"p1","name":"Alpha"},{"id":"p2","name":"Beta"},{"id":"p3","name":"Gamma"}]})");
  auto learnt = learn_from_discovery_tools(*db_, "demo", answer);
  ASSERT_FALSE(learnt);
  EXPECT_EQ(learnt.error().message(), "no beta");
  // Had the walk gone on after the error, Gamma would be listed here as well.
  EXPECT_EQ(one("SELECT group_concat(name) FROM id_mappings"), "Alpha");
}

}  // namespace
}  // namespace orv::id_resolution
