// The misses file: reading whatever lies there, merging under the cap, and
// writing it back whole; and the history row.
#include "selftest/regressions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "selftest/history.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::mem_health {
namespace {

using orv::testing::TempDir;

// Everything except the id, query and recovered mark is fixed, so records built here differ only
// in what merging and eviction look at.
Regression miss(std::string id, std::string query, bool recovered = false) {
  return {std::move(id), {"expected"}, std::move(query), "2026-03-01", recovered};
}

TEST(SelftestMisses, UnreadableFilesReadAsEmpty) {
  TempDir dir;
  const auto path = regressions_path(dir.path());
  EXPECT_EQ(path, dir.path() / ".orv" / "health-regressions.json");
  EXPECT_TRUE(read_regressions(path).empty());  // missing
  std::filesystem::create_directories(path.parent_path());
  // The four texts are no JSON at all, an object where an array is expected, a record without its
  // `recovered` field, and a complete array followed by stray text.
  for (const char* text :
       {"not json", "{\"id\":\"a\"}", "[{\"id\":\"a\",\"expect\":[],\"query\":\"q\",\"added\":\"d\"}]",
        "[{\"id\":\"a\",\"expect\":[],\"query\":\"q\",\"added\":\"d\",\"recovered\":false}] tail"}) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the file is read back. Opening it again also truncates what the previous round wrote.
    std::ofstream(path) << text;
    EXPECT_TRUE(read_regressions(path).empty()) << text;
  }
}

TEST(SelftestMisses, WriteThenReadRoundTripsPrettyPrinted) {
  TempDir dir;
  const auto path = regressions_path(dir.path());  // .orv does not exist yet
  const std::vector<Regression> list = {miss("a", "where?"), miss("b", "what?", true)};
  ASSERT_TRUE(write_regressions(path, list));
  EXPECT_EQ(read_regressions(path), list);
  auto text = util::read_file(path);
  ASSERT_TRUE(text);
  // Comparing the raw beginning pins both the two-space indent and the field order, with id ahead
  // of expect, which the round trip above would not notice.
  EXPECT_TRUE(text->starts_with("[\n  {\n    \"id\": \"a\",\n    \"expect\": [\n      \"expected\""))
      << *text;
}

TEST(SelftestMisses, MergeDropsKnownQueriesIgnoringCase) {
  std::vector<Regression> list = {miss("a", "Where is the Bike?")};
  // The first record matches "a" apart from case and is dropped. "b" has the same query under
  // another id, so it is new. Of the two "c" records only the first gets in, which makes two
  // added.
  const std::size_t added = merge_regressions(
      list, {miss("a", "where is the bike?"), miss("b", "Where is the Bike?"), miss("c", "Q"),
             miss("c", "q")},
      200);
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[2].query, "Q");
}

TEST(SelftestMisses, CapEvictsTheFirstRecoveredRecordElseTheOldest) {
  std::vector<Regression> full;
  // All queries are the same, so the ids alone keep these records, and the "new" one below, from
  // counting as known.
  for (int i = 0; i < 200; ++i) full.push_back(miss("id" + std::to_string(i), "q"));

  std::vector<Regression> list = full;
  EXPECT_EQ(merge_regressions(list, {miss("new", "q")}, 200), 1u);
  ASSERT_EQ(list.size(), 200u);
  // Nothing is recovered, so id0 at the front makes room and id1 moves up.
  EXPECT_EQ(list.front().id, "id1");
  EXPECT_EQ(list.back().id, "new");

  list = full;
  list[150].recovered = true;
  list[170].recovered = true;
  EXPECT_EQ(merge_regressions(list, {miss("new", "q")}, 200), 1u);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().id, "id0");
  // Removing index 150 shifts the later records down by one: id151 now sits at 150, and the
  // recovered id170 at 169.
  EXPECT_EQ(list[150].id, "id151");
  EXPECT_TRUE(list[169].recovered);  // the second recovered record stays
}

TEST(SelftestHistory, RecordsOneRowAndMakesTheTable) {
  TempDir dir;
  const auto path = dir.path() / "memory.db";
  ASSERT_TRUE(record_history(path, 67.0, 9, 2, 3));
  auto conn = orv::testing::open_core(path);
  // The columns are joined in SQL so that one string checks the whole row. The percentage reads
  // back as 67.0 because the column is REAL.
  EXPECT_EQ(orv::testing::texts(*conn,
                                "SELECT pct || '|' || questions || '|' || recovered || '|' || "
                                "still_failing || '|' || grader_version FROM memory_health_history"),
            (std::vector<std::string>{"67.0|9|2|3|1"}));
  const auto at = orv::testing::texts(*conn, "SELECT recorded_at FROM memory_health_history");
  ASSERT_EQ(at.size(), 1u);
  // The UTC offset is expected to be written out in numbers, not as "Z". Index 10 is the character
  // right after the ten of YYYY-MM-DD.
  EXPECT_TRUE(at[0].ends_with("+00:00")) << at[0];
  EXPECT_EQ(at[0][10], 'T') << at[0];
  EXPECT_EQ(orv::testing::texts(*conn, "SELECT name FROM sqlite_master WHERE name = "
                                       "'idx_memory_health_history_at'"),
            (std::vector<std::string>{"idx_memory_health_history_at"}));
}

}  // namespace
}  // namespace orv::mem_health
