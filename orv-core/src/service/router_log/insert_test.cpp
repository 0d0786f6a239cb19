// The raw router_log insert on a core file at the schema head.
#include "router_log/insert.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::router_log {
namespace {

// Exercises insert() directly on a fresh database file, without the decision layer above it. One
// test reads every written column back and brackets the timestamp between two clock readings; the
// other makes the database refuse the row and checks that its own message comes through unchanged.
class RouterLogInsert : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = std::move(*opened);
  }
  // Answers -1 when the count itself fails, so a broken query can't satisfy a check for 0 rows.
  std::int64_t rows() {
    auto n = db_->with([](db::Connection& c) { return c.query_int("SELECT count(*) FROM router_log"); });
    return n ? *n : -1;
  }

  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(RouterLogInsert, WritesTheTenColumnsInOrder) {
  const std::int64_t before = now_millis();
  // 255 is the largest confidence the parameter can hold; reading it back as 255 shows it was
  // widened without turning negative.
  ASSERT_TRUE(insert(*db_, "ph", "ch", "open the pod bay", R"({"action":"tool"})", "tool",
                     "hal::open_doors", 255, "execute", "llm"));
  const std::int64_t after = now_millis();

  auto row = db_->with([](db::Connection& c) {
    // The insert does not set accepted and follow_up_correction, so they stay NULL. IFNULL spells
    // that out, since a bare NULL would turn the whole joined string into NULL.
    return c.query_optional_text(
        "SELECT prompt_hash || '|' || context_hash || '|' || prompt_preview || '|' || decision_json"
        " || '|' || action || '|' || target || '|' || confidence || '|' || tier || '|' || source"
        " || '|' || IFNULL(accepted, 'NULL') || '|' || IFNULL(follow_up_correction, 'NULL')"
        " FROM router_log");
  });
  ASSERT_TRUE(row) << row.error().chain();
  EXPECT_EQ(row->value_or(""),
            R"(ph|ch|open the pod bay|{"action":"tool"}|tool|hal::open_doors|255|execute|llm|NULL|NULL)");
  auto ts = db_->with([](db::Connection& c) { return c.query_int("SELECT ts FROM router_log"); });
  ASSERT_TRUE(ts);
  EXPECT_GE(*ts, before);
  EXPECT_LE(*ts, after);
  EXPECT_GT(before, 1'600'000'000'000);  // milliseconds, not seconds
}

TEST_F(RouterLogInsert, FailureIsTheDatabasesErrorAndWritesNothing) {
  // The trigger refuses only rows whose source is 'bad' and leaves the table in place, so rows()
  // can still count it afterwards.
  ASSERT_TRUE(db_->with([](db::Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON router_log WHEN NEW.source = 'bad'"
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }));
  auto r = insert(*db_, "ph", "ch", "p", "{}", "chat", "", 10, "discard", "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refused by test");
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace orv::router_log
