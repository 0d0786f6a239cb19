/*
 * Runs the incremental pass end to end on a real database: a test adds chunk rows, calls the pass,
 * then reads the groups, examined marks, conflicts and cache rows back with SQL. The marks left by
 * one pass decide what the next one takes, so within a test the order of inserts and passes is
 * part of the scenario. Some tests also plant rows or a trigger by hand to set up states that the
 * pass has to respect or recover from.
 */
#include "memory/fact_incremental.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/fact_scan.h"
#include "support/fact_rows.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::axis;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

constexpr std::string_view kSeedLine =
    "[dedup-inc] seeded checked-table from previously scanned vault";

using Chunk = orv::testing::FactRow;

class FactIncrementalTest : public orv::testing::MemoryDbTest {
 protected:
  // ASSERT_NO_FATAL_FAILURE is needed because a fatal failure inside the base SetUp only returns
  // from that function; the macro carries it up to this one.
  void SetUp() override {
    env_.set("ORV_DEDUP_BLOCK_MAX_BUCKET", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }

  void add(const Chunk& c) { orv::testing::add_fact(*db_, c); }

  // A failed scan is recorded by the EXPECT and then returned as an all-zero report, which looks
  // the same as "nothing to do". Tests that expect an error must therefore call scan_incremental
  // directly.
  IncrementalReport pass(std::size_t limit = 50) {
    auto r = scan_incremental(*db_, 0.88, 0.4, limit);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : IncrementalReport{};
  }

  // Flattens each row to "chunk|group|canonical|superseded_by". IFNULL is required because joining
  // NULL with || makes the whole string NULL, and ORDER BY makes the result comparable as a list.
  std::vector<std::string> group_rows() {
    return texts(*db_,
                 "SELECT chunk_id || '|' || group_id || '|' || is_canonical || '|' || "
                 "IFNULL(superseded_by, '-') "
                 "FROM memory_fact_groups ORDER BY chunk_id");
  }

  orv::testing::EnvGuard env_;
};

// Near_dup rows without any examined mark are the sign of an earlier full scan, so the pass marks
// all three chunks and is left with an empty batch.
TEST_F(FactIncrementalTest, SeedsOnceAfterAFullScanThenFindsNothing) {
  add({.id = "a", .text = "Ada prefers green tea", .vec = axis(0)});
  add({.id = "b", .text = "Ada prefers green tea", .vec = axis(0)});
  add({.id = "c", .text = "Bob rides a red bike", .vec = axis(1)});
  // A full scan grouped before the examined marks existed.
  exec(*db_,
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) "
       "VALUES "
       "('a', 'a', 1, NULL, 'near_dup'), ('b', 'a', 0, 'a', 'near_dup')");

  ::testing::internal::CaptureStderr();
  const IncrementalReport first = pass();
  // Run inside the same capture as the first pass, so a second seeding would show up as a second
  // line on stderr.
  const IncrementalReport second = pass();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, IncrementalReport{});
  EXPECT_EQ(second, IncrementalReport{});
  EXPECT_EQ(err, std::string(kSeedLine) + "\n");
  // "c" is counted too: seeding marks chunks that belong to no group.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_dedup_checked"), "3");
}

// Rows are inserted out of date order, so a batch taken in insertion order would fail. The hidden
// and the unembedded chunk must appear neither among the marks nor in the backlog.
TEST_F(FactIncrementalTest, BatchTakesTheOldestLiveEmbeddedChunksFirst) {
  add({.id = "third",
       .text = "Cara sings in a choir",
       .vec = axis(2),
       .created_at = "2026-03-01 00:00:00"});
  add({.id = "first",
       .text = "Dev bakes sourdough bread",
       .vec = axis(3),
       .created_at = "2026-01-01 00:00:00"});
  add({.id = "second",
       .text = "Eli repairs old radios",
       .vec = axis(4),
       .created_at = "2026-02-01 00:00:00"});
  add({.id = "hidden", .text = "Fay forgot this", .vec = axis(5), .hidden = true});
  add({.id = "bare", .text = "No vector here", .vec = {}, .embedded = false});

  ::testing::internal::CaptureStderr();
  const IncrementalReport one_pass = pass(2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing grouped yet: no seed
  EXPECT_EQ(one_pass.checked, 2u);
  // Of the five rows, two are now marked and two do not qualify, which leaves only "third".
  EXPECT_EQ(one_pass.backlog, 1);
  EXPECT_EQ(texts(*db_, "SELECT chunk_id FROM memory_dedup_checked ORDER BY chunk_id"),
            (std::vector<std::string>{"first", "second"}));
  const IncrementalReport next = pass(2);
  EXPECT_EQ(next.checked, 1u);
  EXPECT_EQ(next.backlog, 0);
  EXPECT_EQ(pass(2), IncrementalReport{});
}

// A stored group gets a better member: the whole group must move under the new canonical instead
// of the newcomer joining the old one.
TEST_F(FactIncrementalTest, NewChunkMergesIntoAStoredGroupUnderTheBestCanonical) {
  const auto q = axis(6);
  add({.id = "imp", .text = "Gus works at Northwind Labs", .vec = q, .scope = "import:chatgpt"});
  add({.id = "cap", .text = "Gus works at Northwind Labs", .vec = q, .scope = "capture:web"});
  // The full scan has to leave examined marks for "imp" and "cap". With near_dup rows but no
  // marks, the pass below would seed, mark all four chunks and report zero.
  auto scanned = scan(*db_, 0.88, 0.4);
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_EQ(group_rows(), (std::vector<std::string>{"cap|cap|1|-", "imp|cap|0|cap"}));

  add({.id = "mine",
       .text = "Gus works at Northwind Labs",
       .vec = q,
       .created_at = "2026-06-01 00:00:00"});
  add({.id = "apart", .text = "Excluded twin: Gus works at Northwind Labs", .vec = q});
  // The reason is not "near_dup", so this row is not part of the near_dup map, although text and
  // vector would otherwise match the group.
  exec(*db_,
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) "
       "VALUES "
       "('apart', 'x', 0, 'x', 'reconcile: duplicate')");
  exec(*db_,
       "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
       "'2099-01-01')");

  const IncrementalReport got = pass();
  EXPECT_EQ(got.checked, 2u);  // the excluded twin is examined too, and grouped with nothing
  EXPECT_EQ(got.grouped, 1u);
  // The native chunk outranks "capture:" and "import:"; the excluded twin stays where it was.
  EXPECT_EQ(group_rows(), (std::vector<std::string>{"apart|x|0|x", "cap|mine|0|mine",
                                                    "imp|mine|0|mine", "mine|mine|1|-"}));
  // A written group empties the cache, since cached answers may rest on the old grouping.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "0");
  // Losing the canonical place only sets superseded_by; the grouped chunks stay live.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE invalid_at IS NOT NULL"), "0");
}

// Two chunks of one batch both match the same examined chunk, so the second group must follow rows
// that the first has just written.
TEST_F(FactIncrementalTest, LaterGroupsOfAPassMergeWithEarlierOnes) {
  const auto q = axis(40);
  const std::string text = "Ines teaches piano on Tuesdays";
  add({.id = "s", .text = text, .vec = q, .scope = "import:chatgpt"});
  // The mark keeps "s" out of the next batch; there it takes part only as a chunk to compare with.
  ASSERT_EQ(pass().checked, 1u);  // s is examined, alone
  add({.id = "n1", .text = text, .vec = q, .created_at = "2026-02-01 00:00:00"});
  add({.id = "n2",
       .text = text,
       .vec = q,
       .created_at = "2026-03-01 00:00:00",
       .scope = "capture:web"});

  // n1's group takes s and n2; n2's own group (n2 and s) must land in it.
  const IncrementalReport got = pass();
  // Counts groups written, not groups left: two writes end in the single group "n1".
  EXPECT_EQ(got.grouped, 2u);
  EXPECT_EQ(group_rows(), (std::vector<std::string>{"n1|n1|1|-", "n2|n1|0|n1", "s|n1|0|n1"}));
}

// Seven pairs pass both gates but state different prices. "The widgeta plan costs $100" and its
// $200 twin share 4 of 6 words, about 0.67 against the 0.4 threshold.
TEST_F(FactIncrementalTest, AtMostFiveConflictsAPass) {
  // Each word has its own axis, which keeps the seven subjects apart from one another.
  for (int k = 0; k < 7; ++k) {
    const std::string word = "widget" + std::string(1, char('a' + k));
    add({.id = "x" + std::to_string(k),
         .text = "The " + word + " plan costs $100",
         .vec = axis(10 + k)});
    add({.id = "y" + std::to_string(k),
         .text = "The " + word + " plan costs $200",
         .vec = axis(10 + k),
         .created_at = "2026-02-01 00:00:00"});
  }
  exec(*db_,
       "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
       "'2099-01-01')");
  const IncrementalReport got = pass();
  EXPECT_EQ(got.value_conflicts_queued, 5u);
  EXPECT_EQ(got.grouped, 0u);
  // All 14 chunks are marked, including those of the two pairs beyond the limit.
  EXPECT_EQ(got.checked, 14u);
  // DISTINCT folds the five queued rows into one, which proves that they share slot and status.
  EXPECT_EQ(texts(*db_, "SELECT DISTINCT slot || '|' || status FROM memory_contradictions"),
            (std::vector<std::string>{"value mismatch (auto)|candidate"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions"), "5");
  // Nothing was grouped: the cached answers stay.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "1");
}

// The trigger refuses one member of a two-member group, so the write fails inside the transaction.
// Neither group rows nor examined marks may survive it.
TEST_F(FactIncrementalTest, AFailedWriteLeavesTheBatchToTakeAgain) {
  const auto q = axis(30);
  add({.id = "n1", .text = "Hal keeps bees on the roof", .vec = q});
  add({.id = "n2", .text = "Hal keeps bees on the roof", .vec = q});
  exec(*db_,
       "CREATE TRIGGER refuse BEFORE INSERT ON memory_fact_groups WHEN new.chunk_id = 'n2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = scan_incremental(*db_, 0.88, 0.4, 50);
  ASSERT_FALSE(failed);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_dedup_checked"), "0");

  exec(*db_, "DROP TRIGGER refuse");
  // With the trigger gone, the same two chunks are taken again, which works only because their
  // marks were rolled back.
  const IncrementalReport got = pass();
  EXPECT_EQ(got.checked, 2u);
  EXPECT_EQ(got.grouped, 1u);
  EXPECT_EQ(got.backlog, 0);
}

}  // namespace
}  // namespace orv::memory::fact_groups
