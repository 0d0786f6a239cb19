// The work-log query and the row readers, on a real core database file.
#include "history_recall/history_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

// These tests run history_query and the row readers against real SQLite connections. Each
// HistoryRows test gets its own database file: log() inserts work-log rows, and query() runs
// history_query on the connection that `with` hands out, as history_query takes no lock itself.
// The RowReaders tests need no schema of the core database, so they use in-memory tables or plain
// vectors.
class HistoryRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_(util::path_text(dir_.path() / "orv-core.db"));
    ASSERT_TRUE(db) << db.error().message();
    core_ = *db;
  }

  void log(std::string_view message, std::string_view category, std::string_view timestamp) {
    core_->with([&](sqlite::Connection& c) {
      // A failed ASSERT here leaves only the lambda: the failure is recorded, but the calling test
      // runs on with the row missing.
      ASSERT_TRUE(
          c.execute("INSERT INTO work_logs (message, category, timestamp) VALUES (?1, ?2, ?3)",
                    message, category, timestamp));
    });
  }

  std::vector<HistoryLine> query(const std::vector<std::string>& keywords, std::size_t limit) {
    return core_->with([&](sqlite::Connection& c) { return history_query(c, keywords, limit); });
  }

  // Members are destroyed in reverse order, so core_ lets go of the database before dir_ ends.
  // Keep this order.
  testing::TempDir dir_;
  db::DatabasePtr core_;
};

TEST_F(HistoryRows, MatchesKeywordsInLoggedWorkAndSkipsMachineCategories) {
  log("Moved the Index to SQLITE", "general", "2025-08-01 09:00:00");
  log("sqlite index rebuilt by a tool", "tool_call", "2025-08-02 09:00:00");
  log("sqlite index job", "scheduler", "2025-08-02 09:00:00");
  log("sqlite index package", "installation", "2025-08-02 09:00:00");
  log("   ", "general", "2025-08-03 09:00:00");
  log("sqlite only", "general", "2025-08-04 09:00:00");
  log("index and sqlite again", "decision", "2025-08-05 09:00:00");

  // Three rows fall to their category and the blank one holds no keyword. "sqlite only" passes the
  // query with one keyword, but rank_lines asks for two, which leaves two lines.
  const auto lines = query({"sqlite", "index"}, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (HistoryLine{"2025-08-05 09:00:00", "index and sqlite again", std::nullopt,
                                   "work log"}));
  EXPECT_EQ(lines[1].text, "Moved the Index to SQLITE");  // LIKE ignores ASCII case
  EXPECT_TRUE(query({}, 3).empty());
}

TEST_F(HistoryRows, ReadsOnlyTheNewest200RowsById) {
  // The oldest row matches best but falls outside the 200 newest.
  log("alpha beta gamma", "general", "2025-01-01 00:00:00");
  // These 200 rows are inserted later and so get the higher ids. Each holds two of the three
  // keywords, enough to be returned; the first row would win with three if it were read.
  for (int i = 0; i < 200; ++i)
    log(fmt::format("alpha beta {}", i), "general", "2025-02-01 00:00:00");
  const auto lines = query({"alpha", "beta", "gamma"}, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text, "alpha beta gamma");
}

TEST_F(HistoryRows, ErrorsGiveNoLines) {
  auto conn = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(history_query(*conn, std::vector<std::string>{"sqlite"}, 3).empty());  // no table
}

TEST(RowReaders, SkipNonTextValuesAndKeepOrder) {
  auto conn = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn);
  // Columns a and b have no declared type, so SQLite stores each value as given: 7 stays an
  // integer and x'00' a blob. With TEXT columns, 7 would become text and no longer be skipped.
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, a, b);"
      "INSERT INTO t (a, b) VALUES ('first', '2025-01-01'), (NULL, 'x'), (7, 'x'),"
      " ('blob', x'00'), ('y', NULL), ('last', '2025-01-02T10:00:00Z');"));
  for (auto reader : {&work_log_rows, &chat_rows}) {
    auto st = conn->prepare("SELECT a, b FROM t ORDER BY id");
    ASSERT_TRUE(st);
    EXPECT_EQ(reader(*st),
              (std::vector<TextPair>{{"first", "2025-01-01"}, {"last", "2025-01-02T10:00:00Z"}}));
  }
}

TEST(RowReaders, LabelsNameEachRowsSourceAndKeepOrder) {
  using Row = std::array<std::string, 3>;
  // Candidate has no equality operator, so its three fields are compared as arrays.
  const auto rows_of = [](const std::vector<Candidate>& candidates) {
    std::vector<Row> out;
    for (const Candidate& c : candidates) out.push_back({c.text, c.time, c.source});
    return out;
  };
  const std::vector<TextPair> rows = {{"b", "2025-01-02"}, {"a", "2025-01-01"}, {"", ""}};
  EXPECT_EQ(rows_of(label_conversation_rows(rows)),
            (std::vector<Row>{{"b", "2025-01-02", "conversation"},
                              {"a", "2025-01-01", "conversation"},
                              {"", "", "conversation"}}));
  EXPECT_EQ(rows_of(label_work_log_rows(rows)),
            (std::vector<Row>{{"b", "2025-01-02", "work log"},
                              {"a", "2025-01-01", "work log"},
                              {"", "", "work log"}}));
  EXPECT_TRUE(label_work_log_rows({}).empty());
}

}  // namespace
}  // namespace orv::history_recall
