/*
 * Checks the listing against a real test database and the JSON forms against exact strings. The
 * fixture inserts chunks and group rows with plain SQL instead of going through the supersession
 * store, so each test sets the row counts and the gaps it needs. The listing tests then follow
 * those rows through the row limit, the gathering by group, the sort by size and the placeholders.
 * The JSON test needs no database.
 */
#include "memory/fact_group_list.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::exec;
using orv::testing::one;

class FactGroupListTest : public orv::testing::MemoryDbTest {
 protected:
  void chunk(const std::string& id, const std::string& scope = "web") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES ('" + id + "', 'MEMORY.md', 'text of " +
                   id + "', 'h', 'm', '" + scope + "')");
  }
  // Canonicals get the scope "web" and members "import:x", so a mix-up of the two scope columns
  // would show. Member ids are built from the canonical's, as in "b-m0", which lets a test tell
  // from the id which group a member came from.
  void group(const std::string& canonical, int members, const std::string& reason = "near_dup") {
    chunk(canonical);
    exec(*db_, "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, reason) VALUES ('" + canonical +
                   "', '" + canonical + "', 1, '" + reason + "')");
    for (int i = 0; i < members; ++i) {
      const std::string id = canonical + "-m" + std::to_string(i);
      chunk(id, "import:x");
      exec(*db_, "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES ('" +
                     id + "', '" + canonical + "', 0, '" + canonical + "', '" + reason + "')");
    }
  }
};

TEST_F(FactGroupListTest, EmptyTableGivesNoGroups) {
  auto got = list_fact_groups(*db_, 10);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_TRUE(got->empty());
}

TEST_F(FactGroupListTest, EightRowsPerRequestedGroupThenLargestFirst) {
  group("a", 3);
  group("b", 10, "exact duplicate");
  // One requested group means 8 rows: the 3 of "a" come first by group id, then 5 of the 10 of
  // "b". The partly read "b" is still the larger, so it sorts first and "a" is cut.
  auto got = list_fact_groups(*db_, 1);
  ASSERT_TRUE(got) << got.error().chain();
  ASSERT_EQ(got->size(), 1u);
  const FactGroupView& v = got->front();
  EXPECT_EQ(v.group_id, "b");
  EXPECT_EQ(v.canonical_text, "text of b");
  EXPECT_EQ(v.canonical_scope, "web");
  ASSERT_EQ(v.members.size(), 5u);
  // The query orders by group id alone, so which five members of "b" are read is not fixed. Only
  // the id prefix is checked.
  for (const auto& [id, scope] : v.members) {
    EXPECT_TRUE(id.starts_with("b-m")) << id;
    EXPECT_EQ(scope, "import:x");
  }

  // Two groups allow 16 rows, enough for all 13, so both groups come back complete.
  auto both = list_fact_groups(*db_, 2);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].group_id, "b");
  EXPECT_EQ((*both)[0].members.size(), 10u);
  EXPECT_EQ((*both)[1].members.size(), 3u);
  EXPECT_TRUE(list_fact_groups(*db_, 0)->empty());
}

TEST_F(FactGroupListTest, GoneChunksShowPlaceholders) {
  // Neither id has a row in memory_chunks, and the group has no canonical row either. The listing
  // selects member rows only, so the group still appears.
  exec(*db_, "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by) VALUES "
             "('lost-member', 'lost-canon', 0, 'lost-canon')");
  auto got = list_fact_groups(*db_, 5);
  ASSERT_TRUE(got) << got.error().chain();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].canonical_text, "(chunk gone)");
  EXPECT_EQ((*got)[0].canonical_scope, "?");
  EXPECT_EQ((*got)[0].members.front().second, "?");
}

TEST(FactGroupJsonTest, RecordsKeepTheirKeyOrder) {
  FactGroupView view{"g", "canon text", "web", {{"m1", "import:x"}, {"m2", "?"}}};
  EXPECT_EQ(to_json(view).dump(),
            R"({"group_id":"g","canonical_text":"canon text","canonical_scope":"web","members":[["m1","import:x"],["m2","?"]]})");
  // Each counter has its own value, so two swapped keys or fields would change the string.
  FactGroupScanReport scan{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(to_json(scan).dump(),
            R"({"chunks":1,"pairs_over_cosine":2,"pairs_passing_overlap":3,"groups":4,"demoted":5,)"
            R"("value_conflicts_queued":6,"skipped_ephemeral":7,"skipped_fixture":8,"skipped_scan_doc":9})");
  ClassBackfillReport backfill{true, 1, 2, 3, 4, 0};
  EXPECT_EQ(to_json(backfill).dump(),
            R"({"dry_run":true,"duplicate":1,"replaced":2,"wrong":3,"no_group_row":4,"written":0})");
}

}  // namespace
}  // namespace orv::memory::fact_groups
