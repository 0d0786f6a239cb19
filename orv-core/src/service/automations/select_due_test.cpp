// The due query against a real SQLite table.
#include "automations/select_due.h"

#include <gtest/gtest.h>

#include "db/database.h"

namespace orv::automations {
namespace {

using namespace std::chrono;

// Runs select_due on an in-memory SQLite table with one row per case around a fixed time,
// 2025-01-01 10:00:00 UTC: no next run, a second past, exactly now in ISO form, a second ahead,
// disabled, and explicit NULLs. The tests mostly compare ids, which ids() takes from the result in
// its order. As the time is fixed, the outcome does not depend on the clock.
class SelectDue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open(":memory:", db::kReadWrite | db::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    // An in-memory database lasts only as long as its connection, so the connection is moved into
    // db_ and lives as long as the fixture.
    db_.emplace(std::move(*c));
    ASSERT_TRUE(db_->with([](db::Connection& c) {
      return c.execute_batch(R"sql(
CREATE TABLE automations (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, trigger_json TEXT NOT NULL,
  actions_json TEXT NOT NULL DEFAULT '[]', notify_json TEXT, state_json TEXT DEFAULT '{}',
  enabled INTEGER DEFAULT 1, interval_minutes INTEGER DEFAULT 15, next_run_at TEXT,
  post_to_chat INTEGER DEFAULT 0, max_events_per_run INTEGER DEFAULT 5);
INSERT INTO automations (id, name, trigger_json, next_run_at) VALUES (1, 'never-run', '{}', NULL);
INSERT INTO automations (id, name, trigger_json, next_run_at) VALUES (2, 'past', '{}', '2025-01-01 09:59:59');
INSERT INTO automations (id, name, trigger_json, next_run_at) VALUES (3, 'now-iso', '{}', '2025-01-01T10:00:00Z');
INSERT INTO automations (id, name, trigger_json, next_run_at) VALUES (4, 'future', '{}', '2025-01-01 10:00:01');
INSERT INTO automations (id, name, trigger_json, enabled, next_run_at) VALUES (5, 'off', '{}', 0, NULL);
INSERT INTO automations (id, name, trigger_json, actions_json, notify_json, state_json, interval_minutes, post_to_chat, max_events_per_run)
  VALUES (6, 'nulls', '{"t":1}', '[1]', '{"n":1}', NULL, NULL, NULL, NULL);
)sql");
    }));
  }
  std::vector<std::int64_t> ids(std::optional<std::int64_t> id) {
    auto rows = select_due(*db_, now_, id);
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::int64_t> out;
    // EXPECT_TRUE does not stop the function, so the result is checked again before it is read.
    if (rows) for (const auto& r : *rows) out.push_back(r.id);
    return out;
  }
  std::optional<db::Database> db_;
  const system_clock::time_point now_ = sys_days(year{2025} / 1 / 1) + hours(10);
};

TEST_F(SelectDue, DueRowsOrByIdWhateverTheirState) {
  // Row 3 is due because the comparison includes `now` itself; row 4 is one second too late and
  // row 5 is disabled.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{1, 2, 3, 6}));
  EXPECT_EQ(ids(5), (std::vector<std::int64_t>{5}));  // disabled, but asked for
  EXPECT_EQ(ids(4), (std::vector<std::int64_t>{4}));  // not due, but asked for
  EXPECT_TRUE(ids(99).empty());
}

TEST_F(SelectDue, NullsTakeTheirDefaultsAndAtMostSixteenRows) {
  auto rows = select_due(*db_, now_, 6);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The explicit NULLs bypass the table's defaults, so 15, 0 and 5 come from the query's COALESCE.
  // state_json has none and stays empty.
  EXPECT_EQ(rows->front(), (DueAutomation{6, "nulls", "{\"t\":1}", "[1]", "{\"n\":1}", std::nullopt,
                                          15, 0, 5}));
  ASSERT_TRUE(db_->with([](db::Connection& c) {
    // Adds ids 100 to 130, 31 rows with no next run. With the four already due that makes 35, more
    // than the limit of 16.
    return c.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
        "INSERT INTO automations (id, name, trigger_json) SELECT i, 'bulk' || i, '{}' FROM n;");
  }));
  EXPECT_EQ(ids(std::nullopt).size(), 16u);
}

}  // namespace
}  // namespace orv::automations
