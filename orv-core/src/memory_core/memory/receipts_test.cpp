// Removal receipts on a real memory.db.
#include "memory/receipts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/temp_dir.h"
#include "support/sql_fixture.h"

namespace orv::memory::receipts {
namespace {

using testing::TempDir;

TEST(RemovalReceipts, FirstReceiptCreatesTheTableAndZeroRowsLeaveNone) {
  TempDir tmp;
  auto db = db::Database::new_memory((tmp.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().chain();
  auto& d = **db;
  // A count of zero returns before the CREATE statements, so even the table must be absent
  // afterwards.
  d.with([](sqlite::Connection& c) { record_receipt(c, "mem unpin", 0); });
  EXPECT_EQ(
      testing::one(d, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'"),
      "0");

  // The first call creates the table and the second runs the same CREATE statements again, which
  // must leave the first receipt in place.
  d.with([](sqlite::Connection& c) {
    record_receipt(c, "mem scan --remove", 3);
    record_removal(c, "source file edited", 5);
  });
  EXPECT_EQ(
      testing::texts(d, "SELECT command || '|' || rows FROM memory_removal_receipts ORDER BY id"),
      (std::vector<std::string>{"mem scan --remove|3", "re-index: source file edited|5"}));
  // The first condition holds only when the stored text is already in SQLite's own datetime form.
  // The second takes the difference in Unix seconds and allows a minute for a slow run.
  EXPECT_EQ(testing::one(
                d,
                "SELECT count(*) FROM memory_removal_receipts "
                "WHERE at = datetime(at) AND abs(strftime('%s', at) - strftime('%s', 'now')) < 60"),
            "2");
  EXPECT_EQ(
      testing::one(d, "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_removal_receipts_at'"),
      "memory_removal_receipts");
}

TEST(RemovalReceipts, AReceiptThatCannotBeWrittenIsDropped) {
  TempDir tmp;
  auto db = db::Database::new_memory((tmp.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().chain();
  // A table of that name without the receipt columns: both the index and
  // the insert fail.
  testing::exec(**db, "CREATE TABLE memory_removal_receipts (x)");
  (*db)->with([](sqlite::Connection& c) {
    // CREATE TABLE IF NOT EXISTS accepts the table already there, then the index fails for want of
    // an "at" column, so write_receipt returns before its insert and record_receipt discards the
    // error.
    record_receipt(c, "mem reject", 2);
    // A failed batch must not leave the caller's connection inside a transaction.
    EXPECT_FALSE(c.in_transaction());
  });
  EXPECT_EQ(testing::one(**db, "SELECT count(*) FROM memory_removal_receipts"), "0");
}

}  // namespace
}  // namespace orv::memory::receipts
