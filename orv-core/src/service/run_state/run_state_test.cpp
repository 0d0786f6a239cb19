// run_state on real core files: the table made on demand, the two upserts and
// what each keeps, unreadable rows, failures, and the lane sums.
#include "run_state/run_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.h"
#include "support/temp_dir.h"
#include "time_util/time_util.h"

namespace orv::run_state {
namespace {

// "%Y-%m-%d %H:%M:%S": digits everywhere but the fixed separators.
bool is_time_text(const std::string& t) {
  const std::string_view shape = "dddd-dd-dd dd:dd:dd";
  // The length test comes first so that t[i] and shape[i] stay in range below. The shape has 19
  // characters, so a text with milliseconds or a trailing Z is refused here.
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    // Where the shape has 'd' the text needs a digit, elsewhere exactly the shape's own character:
    // "2025-05-01 09:00:00" passes, while a 'T' at index 10 fails. Only the form is checked, so a
    // month of 99 would pass.
    if (shape[i] == 'd' ? !digit : t[i] != shape[i]) return false;
  }
  return true;
}

// Every test gets its own folder and database file. SetUp leaves run_state unmade, so a test can
// either let load or record create it or put a table of its own there first.
class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
    // db_.
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = std::move(*opened);
  }

  // ASSERT_TRUE returns only from this helper. The calling test is marked as failed but carries on
  // with its next line.
  void exec(const std::string& sql) {
    auto r = db_->with([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << r.error().chain();
  }
  // A failing query and a query without a value both come back as nullopt, so either one fails a
  // comparison with a literal. Numbers are compared as their decimal text.
  std::optional<std::string> text(const std::string& sql) {
    auto r = db_->with([&](db::Connection& c) { return c.query_optional_text(sql); });
    return r ? *r : std::nullopt;
  }

  // An update with every report field filled in. The hash matters most: the tests below expect an
  // update with last_report_hash to replace the stored report and one without it to leave the
  // report alone.
  static RunStateUpdate with_report() {
    return {.task_id = 7,
            .task_name = "heartbeat",
            .last_run_id = 41,
            .last_status = "success",
            .last_report_hash = "h1",
            .last_headline = "Three things moved",
            .last_report = "full report",
            .lens = "briefing",
            .git_head = "abc123"};
  }

  // Declared before db_, so it is destroyed after it: the database handle is let go before the
  // folder goes away.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(RunStateTest, ReadCreatesTheTableAndFindsNothing) {
  // This has to run before the schema queries, because load is what creates the table they look
  // at.
  EXPECT_EQ(load(*db_, 7), std::nullopt);
  // Eleven columns in order, no defaults, only the key constrained besides
  // the two NOT NULL texts, and no index of its own.
  EXPECT_EQ(text("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk || ':' ||"
                 " IFNULL(dflt_value, '-'), ',') FROM pragma_table_info('run_state')"),
            "task_id:INTEGER:0:1:-,task_name:TEXT:1:0:-,last_run_id:INTEGER:0:0:-,"
            "last_status:TEXT:0:0:-,last_report_hash:TEXT:0:0:-,last_headline:TEXT:0:0:-,"
            "last_report:TEXT:0:0:-,lens:TEXT:0:0:-,git_head:TEXT:0:0:-,"
            "carry_forward_json:TEXT:0:0:-,updated_at:TEXT:1:0:-");
  // In SQLite an INTEGER PRIMARY KEY is the rowid itself, so the key adds no index entry to
  // sqlite_master.
  EXPECT_EQ(text("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'run_state'"),
            "0");
}

TEST_F(RunStateTest, RecordsAndLoadsTheLastRun) {
  // record sets updated_at itself, so the exact value cannot be known here. Reading the clock on
  // both sides of the write gives bounds for it, and equal seconds are allowed.
  const std::string before = time_util::now_utc_string();
  ASSERT_TRUE(record(*db_, with_report()));
  const std::string after = time_util::now_utc_string();

  auto got = load(*db_, 7);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last_status, "success");
  EXPECT_EQ(got->last_headline, "Three things moved");
  EXPECT_EQ(got->last_report, "full report");
  EXPECT_EQ(got->lens, "briefing");
  EXPECT_EQ(got->last_run_id, 41);
  EXPECT_TRUE(is_time_text(got->updated_at)) << got->updated_at;
  // These are text comparisons. They follow time order because the form is zero-padded and runs
  // from year down to second.
  EXPECT_LE(before, got->updated_at);
  EXPECT_GE(after, got->updated_at);
  EXPECT_EQ(load(*db_, 8), std::nullopt);  // another task never ran

  // A run without a run record stores NULL and reads back as nothing.
  ASSERT_TRUE(record(*db_, {.task_id = 8, .task_name = "nightly", .last_status = "failed"}));
  auto other = load(*db_, 8);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->last_run_id, std::nullopt);
  EXPECT_EQ(other->last_report, std::nullopt);
  // Read by SQL, since no update in these tests sets this column. IS NULL gives 1 when it holds,
  // which text returns as "1".
  EXPECT_EQ(text("SELECT carry_forward_json IS NULL FROM run_state WHERE task_id = 8"), "1");
}

// The second update has no last_report_hash. Name, run id and status move on, while hash,
// headline, report, lens and git_head must stay as the first run left them.
TEST_F(RunStateTest, RunWithoutReportKeepsTheStoredReport) {
  ASSERT_TRUE(record(*db_, with_report()));
  // Sets the time far back so that a refreshed updated_at shows even when both writes fall within
  // the same second.
  exec("UPDATE run_state SET updated_at = '2000-01-01 00:00:00'");

  ASSERT_TRUE(record(*db_, {.task_id = 7, .task_name = "heartbeat v2", .last_run_id = 42,
                            .last_status = "skipped"}));
  // In SQL, || gives NULL as soon as one operand is NULL, so losing any single column would turn
  // the whole text into nothing and fail the comparison.
  EXPECT_EQ(text("SELECT task_name || '|' || last_run_id || '|' || last_status || '|' ||"
                 " last_report_hash || '|' || last_headline || '|' || last_report || '|' || lens ||"
                 " '|' || git_head FROM run_state WHERE task_id = 7"),
            "heartbeat v2|42|skipped|h1|Three things moved|full report|briefing|abc123");
  auto got = load(*db_, 7);
  ASSERT_TRUE(got);
  EXPECT_NE(got->updated_at, "2000-01-01 00:00:00");
  // The second write for task 7 must update its row, not add another.
  EXPECT_EQ(text("SELECT count(*) FROM run_state"), "1");
}

TEST_F(RunStateTest, NewReportReplacesHeadlineButKeepsAbsentLensAndRevision) {
  ASSERT_TRUE(record(*db_, with_report()));
  // The hash is present but headline, lens and git_head are not. The headline is expected to be
  // cleared, since it belongs to the report, while the other two keep their earlier values.
  ASSERT_TRUE(record(*db_, {.task_id = 7, .task_name = "heartbeat", .last_run_id = 43,
                            .last_status = "success", .last_report_hash = "h2",
                            .last_report = "second report"}));
  // The headline is expected to be NULL, so it needs IFNULL; without it the whole joined text
  // would be NULL.
  EXPECT_EQ(text("SELECT last_report_hash || '|' || IFNULL(last_headline, 'NULL') || '|' ||"
                 " last_report || '|' || lens || '|' || git_head FROM run_state"),
            "h2|NULL|second report|briefing|abc123");

  // The reverse case: lens and git_head are given and so replace the stored ones, while the
  // missing last_report wipes "second report".
  ASSERT_TRUE(record(*db_, {.task_id = 7, .task_name = "heartbeat", .last_run_id = 44,
                            .last_status = "success", .last_report_hash = "h3",
                            .last_headline = "h", .lens = "digest", .git_head = "def456"}));
  auto got = load(*db_, 7);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->last_report, std::nullopt);  // replaced even by nothing
  EXPECT_EQ(got->lens, "digest");
  EXPECT_EQ(text("SELECT git_head FROM run_state"), "def456");
}

TEST_F(RunStateTest, UnreadableRowsLoadAsNothing) {
  // Creates the table, which the DELETE at the start of the first pass needs.
  ASSERT_TRUE(record(*db_, with_report()));
  // SQLite's column affinity does not prevent these values: text that is no number stays text in
  // an INTEGER column, 4.5 stays a real, and a blob stays a blob in a TEXT column.
  const char* spoilers[] = {
      "UPDATE run_state SET last_run_id = 'forty-one'",  // text where an integer belongs
      "UPDATE run_state SET last_run_id = 4.5",
      "UPDATE run_state SET last_status = X'6F6B'",  // a blob where text belongs
      "UPDATE run_state SET lens = CAST(X'FF' AS TEXT)",  // not UTF-8
  };
  for (const char* sql : spoilers) {
    // Each pass starts from a freshly recorded, readable row, so the damage of the pass before
    // cannot be what makes load return nothing.
    exec("DELETE FROM run_state");
    ASSERT_TRUE(record(*db_, with_report()));
    exec(sql);
    EXPECT_EQ(load(*db_, 7), std::nullopt) << sql;
  }
}

TEST_F(RunStateTest, OlderTableWithNullTimeLoadsAsNothing) {
  // A table made elsewhere without the NOT NULL is kept by the create
  // statement; its NULL time is unreadable.
  exec("CREATE TABLE run_state (task_id INTEGER PRIMARY KEY, task_name TEXT, last_run_id INTEGER,"
       " last_status TEXT, last_report_hash TEXT, last_headline TEXT, last_report TEXT, lens TEXT,"
       " git_head TEXT, carry_forward_json TEXT, updated_at TEXT);"
       "INSERT INTO run_state (task_id, task_name, last_status) VALUES (7, 'heartbeat', 'ok');");
  // The NULL last_run_id is not the cause: RecordsAndLoadsTheLastRun shows that a row with one
  // still loads.
  EXPECT_EQ(load(*db_, 7), std::nullopt);
}

TEST_F(RunStateTest, FailedWriteReturnsTheErrorAndKeepsTheRow) {
  // Made before the first record, which then keeps this table and its CHECK. The constraint gives
  // the test a write that SQLite refuses while the database itself works normally.
  exec("CREATE TABLE run_state (task_id INTEGER PRIMARY KEY, task_name TEXT NOT NULL,"
       " last_run_id INTEGER, last_status TEXT CHECK (last_status != 'bad'), last_report_hash TEXT,"
       " last_headline TEXT, last_report TEXT, lens TEXT, git_head TEXT, carry_forward_json TEXT,"
       " updated_at TEXT NOT NULL)");
  ASSERT_TRUE(record(*db_, with_report()));
  auto before = load(*db_, 7);

  auto bad = with_report();
  bad.last_status = "bad";
  bad.last_report = "lost";
  auto r = record(*db_, bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("CHECK constraint failed"), std::string::npos)
      << r.error().chain();
  // Without the hash the update takes the other upsert, which must report the same refusal.
  bad.last_report_hash.reset();
  EXPECT_FALSE(record(*db_, bad));
  // Neither refused write may leave a trace, so "lost" must not show up as the report.
  EXPECT_EQ(load(*db_, 7), before);
}

TEST_F(RunStateTest, ReadOnlyDatabaseFailsBothWays) {
  // Lets go of the writable handle; the file stays in dir_ and is opened again below, read-only.
  db_.reset();
  auto c = db::Connection::open((dir_.path() / "orv-core.db").string(), db::kReadOnly);
  ASSERT_TRUE(c);
  db::Database ro(std::move(*c));
  EXPECT_EQ(load(ro, 7), std::nullopt);  // the create statement cannot run
  auto r = record(ro, with_report());
  ASSERT_FALSE(r);
  // SQLite's own message, "attempt to write a readonly database", has to reach the caller.
  EXPECT_NE(r.error().message().find("readonly"), std::string::npos) << r.error().chain();
}

TEST_F(RunStateTest, LaneTotalsSumOneConversationFromItsStart) {
  exec(R"(INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, lane, chars, content_hash)
VALUES
  ('t1', 'orv-heartbeat', 1, '2025-05-01 09:00:00', 'in', 'history', 100, 'x'),
  ('t1', 'orv-heartbeat', 2, '2025-05-01 09:00:00', 'in', 'history', 20, 'x'),
  ('t1', 'orv-heartbeat', 3, '2025-05-01 08:59:59', 'in', 'history', 5000, 'x'),
  ('t1', 'orv-heartbeat', 4, '2025-05-01 09:30:00', 'in', 'user_text', 7, 'x'),
  ('t1', 'orv-heartbeat', 5, '2025-05-01 09:30:00', 'in', NULL, 900, 'x'),
  ('t2', 'other', 1, '2025-05-01 10:00:00', 'in', 'run_state', 333, 'x'))");
  // History is 100 + 20 = 120: rows at exactly the start time count, and the 5000 from one second
  // earlier does not. The 900 without a lane goes into no sum, and the 333 belongs to the other
  // conversation.
  EXPECT_EQ(lane_totals(*db_, "orv-heartbeat", "2025-05-01 09:00:00"), (LaneTotals{120, 0, 7}));
  EXPECT_EQ(lane_totals(*db_, "other", "2025-05-01 00:00:00"), (LaneTotals{0, 333, 0}));
  // A start later than every row gives zeros, not an error.
  EXPECT_EQ(lane_totals(*db_, "orv-heartbeat", "2026-01-01 00:00:00"), (LaneTotals{}));
  // 100 + 20 + 5000 = 5120, so here the 08:59:59 row counts too. lane_chars takes a connection,
  // which is why it is called inside with.
  EXPECT_EQ(db_->with([](db::Connection& c) { return lane_chars(c, "orv-heartbeat", "history", ""); }),
            5120);
}

// The file is opened directly as a connection, without Database::new_, so it has no turn_events
// table. The totals must then be zero instead of an error.
TEST(RunStateLanes, MissingTurnEventsCountZero) {
  orv::testing::TempDir dir;
  auto c = db::Connection::open((dir.path() / "plain.db").string(), db::kReadWrite | db::kCreate);
  ASSERT_TRUE(c);
  db::Database plain(std::move(*c));
  EXPECT_EQ(lane_totals(plain, "orv-heartbeat", "2025-01-01 00:00:00"), (LaneTotals{}));
}

}  // namespace
}  // namespace orv::run_state
