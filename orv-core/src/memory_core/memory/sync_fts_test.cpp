// Probe and repair of the chunks' full-text index on a real memory.db:
// dropped by hand, a damaged shadow table, and the cases the repair must
// leave alone.
#include "memory/sync_fts.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/temp_dir.h"
#include "support/sql_fixture.h"

namespace orv::memory::sync {
namespace {

using orv::testing::exec;
using orv::testing::one;

class FtsRepair : public ::testing::Test {
 protected:
  static constexpr std::string_view kChunks =
      "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
      "('a', 'memory/a.md', 'green tea at noon', 'h', 'm'),"
      "('b', 'memory/b.md', 'deploys on friday', 'h', 'm'),"
      "('c', 'memory/b.md', 'green light for the launch', 'h', 'm')";
  void SetUp() override {
    open();
    exec(*db_, kChunks);
  }
  void open() {
    db_.reset();
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }
  // Damage done the way it happens: by another connection (a crashed
  // process, a tool), found by a fresh open.
  void damage(std::string_view sql) {
    db_.reset();
    {
      auto other = db::Connection::open((dir_.path() / "memory.db").string(), db::kReadWrite);
      ASSERT_TRUE(other) << other.error().message();
      ASSERT_TRUE(other->execute_batch(sql));
    }
    open();
  }
  // What the repair printed; `repaired_` says whether it reported success.
  std::string repair() {
    ::testing::internal::CaptureStderr();
    repaired_ = repair_fts(*db_);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string matching(std::string_view word) {
    return one(*db_,
               "SELECT group_concat(c.id, ',') FROM memory_fts f JOIN memory_chunks c ON c.rowid = "
               "f.rowid "
               "WHERE memory_fts MATCH '" +
                   std::string(word) + "'");
  }
  // The index is whole and the triggers feed it: a new chunk, an edit and a
  // delete all show in keyword search.
  void expect_working_index() {
    EXPECT_TRUE(fts_healthy(*db_));
    exec(*db_, "INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
    EXPECT_EQ(matching("green"), "a,c");
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('d', 'memory/d.md', "
         "'green again', "
         "'h', 'm');"
         "UPDATE memory_chunks SET text = 'black coffee' WHERE id = 'a';"
         "DELETE FROM memory_chunks WHERE id = 'c';");
    EXPECT_EQ(matching("green"), "d");
    EXPECT_EQ(matching("coffee"), "a");
    exec(*db_, "INSERT INTO memory_fts(memory_fts, rank) VALUES('integrity-check', 1)");
  }

  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
  bool repaired_ = false;
};

TEST_F(FtsRepair, AHealthyIndexIsLeftAlone) {
  EXPECT_TRUE(fts_healthy(*db_));
  const auto before = orv::testing::schema(*db_);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(repair_fts_if_unhealthy(*db_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(orv::testing::schema(*db_), before);
}

TEST_F(FtsRepair, ATableDroppedByHandIsRecreatedAndRefilled) {
  exec(*db_, "DROP TABLE memory_fts");
  EXPECT_FALSE(fts_healthy(*db_));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(repair_fts_if_unhealthy(*db_));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[memory sync] FTS table unhealthy, repairing...\n[memory sync] FTS repair successful\n");
  EXPECT_EQ(one(*db_,
                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                "'memory_chunks_a%'"),
            "3");
  expect_working_index();
}

TEST_F(FtsRepair, AMissingTriggerIsUnhealthyAndRecreated) {
  for (const char* trigger : {"memory_chunks_ai", "memory_chunks_ad", "memory_chunks_au"}) {
    SCOPED_TRACE(trigger);
    // On this connection: opening the file lays a missing trigger again.
    exec(*db_, std::string("DROP TRIGGER ") + trigger);
    EXPECT_FALSE(fts_healthy(*db_));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(repair_fts_if_unhealthy(*db_));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[memory sync] FTS table unhealthy, repairing...\n[memory sync] FTS repair successful\n");
    expect_working_index();
    // Back to the fixture's rows for the next trigger.
    exec(*db_, "DELETE FROM memory_chunks");
    exec(*db_, kChunks);
  }
}

TEST_F(FtsRepair, ADamagedShadowTableIsRebuilt) {
  // The index's structure record and blocks overwritten: the table still
  // opens, but every write through the triggers fails until it is rebuilt.
  damage("UPDATE memory_fts_data SET block = x'0102'");
  EXPECT_TRUE(fts_healthy(*db_));
  EXPECT_FALSE(db_->with([](db::Connection& c) {
    return c.execute_batch(
        "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('x', 'p', 'green', 'h', "
        "'m')");
  }));
  EXPECT_EQ(repair(), "[memory sync] FTS repair successful\n");
  expect_working_index();
}

TEST_F(FtsRepair, ATableThatCannotBeDroppedIsReportedAndLeftAsItIs) {
  damage("DROP TABLE memory_fts_config");
  EXPECT_FALSE(fts_healthy(*db_));
  const auto before = orv::testing::schema(*db_);
  const std::string err = repair();
  EXPECT_FALSE(repaired_);
  EXPECT_TRUE(err.starts_with("[memory sync] FTS repair failed: drop memory_fts: ")) << err;
  EXPECT_EQ(err.find("FTS repair successful"), std::string::npos);
  EXPECT_EQ(orv::testing::schema(*db_), before) << "the triggers and the table stay as they were";
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks"), "3");
  db_->with([](db::Connection& c) { EXPECT_FALSE(c.in_transaction()); });
}

TEST_F(FtsRepair, AFailedRecreationIsReportedAndNotRebuilt) {
  // The table is gone but one of its storage tables was left behind, so
  // creating the table again fails.
  exec(*db_,
       "DROP TABLE memory_fts; CREATE TABLE memory_fts_data (id INTEGER PRIMARY KEY, block BLOB)");
  const auto before = orv::testing::schema(*db_);
  EXPECT_EQ(
      repair(),
      "[memory sync] FTS repair failed: fts5: error creating shadow table memory_fts_data: table "
      "'memory_fts_data' already exists\n");
  EXPECT_EQ(orv::testing::schema(*db_), before);
  EXPECT_FALSE(fts_healthy(*db_));
}

}  // namespace
}  // namespace orv::memory::sync
