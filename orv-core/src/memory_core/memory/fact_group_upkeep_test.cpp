/*
 * Runs the repair and the clear of the fact groups against a test database and checks both the
 * returned values and the rows left behind. A test inserts chunks, hides some behind others
 * through record_supersession, calls dedup_repair_swaps or dedup_clear, and reads the chunk states
 * and group rows back as short strings. The fixture starts with one row in memory_cache, so a
 * count of 0 afterwards shows that a call emptied the cache. The clear tests build on the same
 * fixture with two groups already in place. Changes made by direct SQL come after the supersession
 * they alter, since that call writes the same rows.
 */
#include "memory/fact_group_upkeep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/fact_group_store.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Against "Ada drinks tea" the surplus is 7 - 3 = 4, which passes the thresholds of 0 and 3 used
// with it below.
constexpr const char* kProse = "The team ships releases every Tuesday morning";  // 7 distinct words
constexpr const char* kFrontMatter = "---\nname: release\n---";                     // structural, 2 words

class UpkeepTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns here, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_, "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }

  // Inserts a chunk without setting invalid_at, so that it starts out live.
  void chunk(const std::string& id, const std::string& text, bool pinned = false) {
    db_->with([&](db::Connection& c) {
      auto n = c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) "
          "VALUES (?1, 'MEMORY.md', 1, 1, ?2, 'h', 'm', ?3)",
          id, text, pinned ? 1 : 0);
      // A fatal assertion leaves only the lambda: the test is marked as failed, but its body runs
      // on.
      ASSERT_TRUE(n) << n.error().message();
    });
  }

  // `loser` hidden behind `winner` by the store, as reconciliation does.
  void supersede(const std::string& winner, const std::string& loser, const std::string& reason) {
    db_->with([&](db::Connection& c) { ASSERT_TRUE(record_supersession(c, winner, loser, reason)); });
  }

  // "<hidden 0/1>|<class or ->" of a chunk.
  std::string state(const std::string& id) {
    // The id is pasted into the statement, so it must not contain a quote. "1|duplicate" is a
    // chunk hidden as a duplicate, "0|-" a live one without a class.
    return one(*db_, "SELECT (invalid_at IS NOT NULL) || '|' || COALESCE(invalid_class, '-') FROM memory_chunks "
                     "WHERE id = '" + id + "'");
  }
  // One string per row, such as "w>l:0:near_dup" for member w of group l. The ordering lets tests
  // compare whole vectors.
  std::vector<std::string> group_rows() {
    return texts(*db_, "SELECT chunk_id || '>' || group_id || ':' || is_canonical || ':' || reason "
                       "FROM memory_fact_groups ORDER BY chunk_id");
  }
  std::string cache_rows() { return one(*db_, "SELECT COUNT(*) FROM memory_cache"); }
};

TEST_F(UpkeepTest, RepairSwapsOnlyWhatEarnsIt) {
  struct Case {
    const char* name;
    std::string hidden;
    std::string live;
    bool pinned_live;
    std::uint64_t min_gain;
    bool swaps;
  };
  // In the first case 7 distinct words against 4 give exactly the 3 required; without "single" it
  // is 6 against 4, one short. The structural survivor with 4 words beats the prose on count, but
  // the gain is clamped to 0 and a threshold of 0 accepts it.
  const Case cases[] = {
      {"richer prose, gain 3 of 3", "Ada drinks genmaicha tea every single morning", "Ada drinks tea daily", false, 3,
       true},
      {"richer prose, gain 2 of 3", "Ada drinks genmaicha tea every morning", "Ada drinks tea daily", false, 3, false},
      {"equal word counts never swap", "Ada drinks green tea", "Ada likes black tea", false, 0, false},
      {"fewer words never swap", "Ada drinks tea", "Ada drinks genmaicha tea daily", false, 0, false},
      {"prose behind a structural survivor, fewer words", "Releases ship Tuesday", "# Release notes and schedule",
       false, 0, true},
      {"prose behind a structural survivor, gain short", "Releases ship Tuesday", "# Release notes", false, 3, false},
      {"hidden front matter behind prose never swaps", kFrontMatter, "Ada ships", false, 0, false},
      {"a pinned survivor never swaps", "Ada drinks genmaicha tea every single morning", "Ada drinks tea daily", true,
       0, false},
  };
  for (const Case& c : cases) {
    // The cases reuse the ids "live" and "hidden", so both tables are emptied before each one.
    exec(*db_, "DELETE FROM memory_chunks; DELETE FROM memory_fact_groups");
    chunk("live", c.live, c.pinned_live);
    chunk("hidden", c.hidden);
    supersede("live", "hidden", "reconcile: duplicate");
    // A preview is enough here, since only the decision is under test.
    auto swaps = dedup_repair_swaps(*db_, c.min_gain, false);
    ASSERT_TRUE(swaps) << swaps.error().message();
    // The names cross over: the text hidden so far is the one restored, and the live one becomes
    // hidden.
    const std::vector<DedupSwap> want =
        c.swaps ? std::vector<DedupSwap>{{c.hidden, c.live}} : std::vector<DedupSwap>{};
    EXPECT_EQ(*swaps, want) << c.name;
  }
}

// All three pairs have enough surplus to earn a swap, and each breaks one condition of the query:
// the reason, the live winner or the hidden loser.
TEST_F(UpkeepTest, RepairTakesOnlyLiveReconcileDuplicates) {
  chunk("w1", "Ada drinks tea");
  chunk("l1", kProse);
  supersede("w1", "l1", "near_dup");  // another reason
  chunk("w2", "Ada drinks tea");
  chunk("l2", kProse);
  supersede("w2", "l2", "reconcile: duplicate");
  exec(*db_, "UPDATE memory_chunks SET invalid_at = '2024-01-01 00:00:00' WHERE id = 'w2'");  // winner hidden too
  chunk("w3", "Ada drinks tea");
  chunk("l3", kProse);
  supersede("w3", "l3", "reconcile: duplicate");
  exec(*db_, "UPDATE memory_chunks SET invalid_at = NULL WHERE id = 'l3'");  // loser live again
  // With a threshold of 0 and writing switched on, a pair that slipped through the query would
  // show up in the result.
  auto swaps = dedup_repair_swaps(*db_, 0, true);
  ASSERT_TRUE(swaps) << swaps.error().message();
  EXPECT_TRUE(swaps->empty());
}

TEST_F(UpkeepTest, PreviewWritesNothingAndApplySwapsTheSame) {
  chunk("w", "Ada drinks tea");
  chunk("l", kProse);
  supersede("w", "l", "reconcile: duplicate");
  const std::vector<std::string> before = group_rows();

  // The surplus is 4 against a threshold of 3, so the pair qualifies and the preview has something
  // to report.
  auto preview = dedup_repair_swaps(*db_, 3, false);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(group_rows(), before);
  EXPECT_EQ(state("l"), "1|duplicate");
  EXPECT_EQ(cache_rows(), "1");

  auto applied = dedup_repair_swaps(*db_, 3, true);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, *preview);
  EXPECT_EQ(*applied, (std::vector<DedupSwap>{{kProse, "Ada drinks tea"}}));
  EXPECT_EQ(state("l"), "0|-");
  EXPECT_EQ(state("w"), "1|duplicate");
  // The write covers both rows: l now heads a group under its own id, and w, the former survivor,
  // is a member of it.
  EXPECT_EQ(group_rows(), (std::vector<std::string>{"l>l:1:reconcile: duplicate", "w>l:0:reconcile: duplicate"}));

  // Swapped once: the pair no longer qualifies.
  auto again = dedup_repair_swaps(*db_, 3, true);
  // The query still finds the pair, now with w as the loser, but its 3 words against 7 fail the
  // word comparison.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(UpkeepTest, PairsJsonAppendsFullTextsInOrder) {
  // Long enough to show that the text is not shortened on its way into the JSON.
  const std::string long_text(300, 'x');
  nlohmann::json array = nlohmann::json::array();
  // An element that is already there shows that the pairs are appended and do not replace the
  // content.
  array.push_back(1);
  dedup_pairs_json({{long_text, "b"}, {"c", "d"}}, array);
  // The JSON library sorts object keys by name, so "hidden" is printed before "restored" whatever
  // order they were added in.
  EXPECT_EQ(array.dump(), R"([1,{"hidden":"b","restored":")" + long_text + R"("},{"hidden":"d","restored":"c"}])");
}

// Two groups: a near-duplicate group "c1" with members m1, m2 (live, as the
// scan leaves them, m2 hidden by hand as well) and a reconcile group "c2"
// with member m3, hidden.
class ClearTest : public UpkeepTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UpkeepTest::SetUp());
    for (const char* id : {"c1", "m1", "m2", "c2", "m3"}) chunk(id, std::string("fact ") + id);
    // These rows are inserted directly because supersede would also hide the members, and m1 has
    // to stay live.
    exec(*db_,
         "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES "
         "('c1', 'c1', 1, NULL, 'near_dup'), ('m1', 'c1', 0, 'c1', 'near_dup'), ('m2', 'c1', 0, 'c1', 'near_dup')");
    exec(*db_, "UPDATE memory_chunks SET invalid_at = '2024-01-01 00:00:00', invalid_class = 'duplicate' "
               "WHERE id = 'm2'");
    supersede("c2", "m3", "reconcile: duplicate");
  }
};

TEST_F(ClearTest, AMembersIdMakesThatMemberLive) {
  // This gives m1 another reason and hides it, which shows that a clear by id does not look at the
  // reason.
  supersede("c1", "m1", "resolution:4");
  auto removed = dedup_clear(*db_, "m1");
  ASSERT_TRUE(removed) << removed.error().message();
  // Only the row of m1 goes: its group is c1, and no row has m1 as its group.
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(state("m1"), "0|-");
  EXPECT_EQ(state("m2"), "1|duplicate");
  EXPECT_EQ(cache_rows(), "0");
}

TEST_F(ClearTest, ACanonicalIdRemovesTheGroupAndRestoresItsMembers) {
  chunk("m4", "fact m4");
  supersede("c2", "m4", "reconcile: duplicate");
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'forgotten' WHERE id = 'm4'");  // its site forgotten since
  auto removed = dedup_clear(*db_, "c2");
  ASSERT_TRUE(removed) << removed.error().message();
  // The rows of c2, m3 and m4 are counted. The forgotten m4 loses its row too, although it stays
  // hidden.
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(state("m3"), "0|-");
  EXPECT_EQ(state("m4"), "1|forgotten");
  EXPECT_EQ(state("c2"), "0|-");
  EXPECT_EQ(group_rows().size(), 3u);  // the near-duplicate group stays
  EXPECT_EQ(state("m2"), "1|duplicate");
}

TEST_F(ClearTest, WithoutAnIdOnlyNearDuplicateGroupsGo) {
  auto removed = dedup_clear(*db_, std::nullopt);
  ASSERT_TRUE(removed) << removed.error().message();
  // The rows of c1, m1 and m2 are counted, although only m2 was hidden.
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(state("m2"), "0|-");
  EXPECT_EQ(state("m3"), "1|duplicate");
  EXPECT_EQ(group_rows(),
            (std::vector<std::string>{"c2>c2:1:reconcile: duplicate", "m3>c2:0:reconcile: duplicate"}));
  EXPECT_EQ(cache_rows(), "0");
}

TEST_F(ClearTest, NothingMatchedIsZeroAndAMissingTableIsMade) {
  auto removed = dedup_clear(*db_, "nobody");
  ASSERT_TRUE(removed);
  // An unknown id is a success with a count of 0, not an error.
  EXPECT_EQ(*removed, 0);

  exec(*db_, "DROP TABLE memory_fact_groups");
  removed = dedup_clear(*db_, std::nullopt);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 0);
  // The count could not be read if the call had not created the table again.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
}

}  // namespace
}  // namespace orv::memory::fact_groups
