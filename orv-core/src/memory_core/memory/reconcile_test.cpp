// The keep-everything reconciliation over a real memory.db.
#include "memory/reconcile.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::reconcile {
namespace {

class ReconcileTest : public orv::testing::MemoryDbTest {};

TEST_F(ReconcileTest, KeepsEveryNewFactOfTheFileAndScoresNone) {
  orv::testing::exec(
      *db_,
      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, importance) "
      "VALUES "
      "('n1', 'memory/2026-12-19.md', 1, 1, '- [PREF] tea', 'h1', 'm', NULL), "
      "('n2', 'memory/2026-12-19.md', 2, 2, '- [DONE] x', 'h2', 'm', NULL), "
      "('s1', 'memory/2026-12-19.md', 3, 3, '- [DONE] y', 'h3', 'm', 6), "
      "('o1', 'memory/2026-12-18.md', 1, 1, '- [DONE] z', 'h4', 'm', NULL)");
  const config::memory_config::MemoryConfig config;
  auto counts = reconcile_new_facts(*db_, config, "memory/2026-12-19.md");
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(*counts,
            (ReconcileCounts{.added = 2, .superseded = 0, .duplicates_hidden = 0, .scored = 0}));
  counts = reconcile_new_facts(*db_, config, "memory/2026-12-20.md");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->added, 0u);
  // Nothing was touched.
  EXPECT_EQ(orv::testing::texts(*db_,
                                "SELECT id || ':' || IFNULL(importance, '-') FROM "
                                "memory_chunks ORDER BY id"),
            (std::vector<std::string>{"n1:-", "n2:-", "o1:-", "s1:6"}));
}

TEST_F(ReconcileTest, AnUnreadableDatabaseIsAnError) {
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  EXPECT_FALSE(reconcile_new_facts(*db_, {}, "memory/2026-12-19.md"));
}

}  // namespace
}  // namespace orv::memory::reconcile
