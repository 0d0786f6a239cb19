/*
 * Checks the health-history reader against real database files in a temporary folder. The
 * fixture's store() fills the table over a connection of its own, and the reader then opens the
 * same path again, so each test goes through the file and not through shared memory. Readings are
 * numbered from 1 in a new table, which lets the tests work out the expected ids and values from
 * the loop counter. The cases cover a file that does not exist yet, the clamped limit, the order
 * and JSON form of the rows, and failures in opening and in reading a row.
 */
#include "daemon/health_history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

class HealthHistory : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "memory.db"; }

  void store(int readings) {
    auto c = sqlite::Connection::open(path().string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    ASSERT_TRUE(c->execute_batch(kHealthHistorySchema));
    // Reading i gets id i, pct 50 + i and recovered i % 3, so reading 40 has pct 90 and recovered
    // 1.
    for (int i = 1; i <= readings; ++i)
      ASSERT_TRUE(c->execute(
          "INSERT INTO memory_health_history (recorded_at, pct, questions, recovered, "
          "still_failing, grader_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          std::string("2026-12-01T00:00:") + (i < 10 ? "0" : "") + std::to_string(i) + "Z",
          std::int64_t{50 + i}, std::int64_t{20}, std::int64_t{i % 3}, std::int64_t{1},
          std::int64_t{1}));
  }

  orv::testing::TempDir dir_;
};

TEST_F(HealthHistory, CreatesTableAndIndexOnFirstRead) {
  auto rows = memory_health_history(path(), 30);
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_TRUE(rows->empty());
  // Opened without kCreate, so this succeeds only if the read above made the file.
  auto c = sqlite::Connection::open(path().string(), sqlite::kReadWrite);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->query_int("SELECT count(*) FROM sqlite_master WHERE name IN "
                          "('memory_health_history', 'idx_memory_health_history_at')"),
            2);
}

TEST_F(HealthHistory, NewestFirstWithinTheClampedLimit) {
  // More rows than the cap of 90, so that the cap shows.
  ASSERT_NO_FATAL_FAILURE(store(100));
  // With ids 1 to 100, a limit of n ends at id 100 - n + 1: 30 ends at 71 and 90 at 11. Limit 0
  // acts as 1, and 500 as 90.
  struct Case {
    std::uint64_t limit;
    std::int64_t first, last;
    std::size_t count;
  } cases[] = {{30, 100, 71, 30}, {0, 100, 100, 1}, {90, 100, 11, 90}, {500, 100, 11, 90}};
  for (const auto& c : cases) {
    auto rows = memory_health_history(path(), c.limit);
    ASSERT_TRUE(rows) << rows.error().chain();
    ASSERT_EQ(rows->size(), c.count) << "limit " << c.limit;
    EXPECT_EQ(rows->front().id, c.first);
    EXPECT_EQ(rows->back().id, c.last);
  }
}

TEST_F(HealthHistory, FortyReadingsLimitThirtyGivesFortyDownToEleven) {
  ASSERT_NO_FATAL_FAILURE(store(40));
  auto rows = memory_health_history(path(), 30);
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 30u);
  // Runs from 40 at i = 0 to 11 at i = 29, with no gap.
  for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].id, 40 - std::int64_t(i));
  const auto& top = rows->front();
  EXPECT_EQ(top.recorded_at, "2026-12-01T00:00:40Z");
  EXPECT_DOUBLE_EQ(top.pct, 90.0);
  EXPECT_EQ(top.questions, 20);
  EXPECT_EQ(top.recovered, 1);
  EXPECT_EQ(top.still_failing, 1);
  EXPECT_EQ(top.grader_version, 1);

  // JSON objects compare by key and value, so the order of the keys in the text does not matter.
  EXPECT_EQ(health_history_json({top}),
            nlohmann::json::parse(R"([{"grader_version":1,"id":40,"pct":90.0,"questions":20,
              "recorded_at":"2026-12-01T00:00:40Z","recovered":1,"still_failing":1}])"));
}

TEST_F(HealthHistory, ErrorsCarryTheDatabaseMessage) {
  // Opening may create the file but not its folder, so this fails at the open.
  auto missing = memory_health_history(dir_.path() / "no-such-folder" / "memory.db", 30);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("unable to open database file"), std::string::npos)
      << missing.error().chain();

  // A row whose count is text fails the whole read.
  ASSERT_NO_FATAL_FAILURE(store(3));
  auto c = sqlite::Connection::open(path().string(), sqlite::kReadWrite);
  // SQLite stores text that is no number as text even in an integer column. Row 3 is read first
  // and is good, yet the failure at row 2 discards it too.
  ASSERT_TRUE(c->execute("UPDATE memory_health_history SET questions = 'many' WHERE id = 2"));
  auto bad = memory_health_history(path(), 30);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("questions"), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace orv::daemon
