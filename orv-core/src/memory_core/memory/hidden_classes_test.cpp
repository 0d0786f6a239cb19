/*
 * Runs the hidden-fact classification and its undo on a test database, then checks the chunk rows,
 * the backfill records, the report's counts and the prompt cache. The fixture lays down two
 * visible winners and one cached prompt row; tests add hidden losers behind those winners and read
 * each chunk back as one joined string. Several tests play a second writer by issuing SQL between
 * the steps, which is how the guards on existing classes are exercised. The cache count tells
 * whether a run reached its clearing step: 1 means untouched, 0 means emptied.
 */
#include "memory/hidden_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/fact_group_store.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Later than the `valid_at` of "win", so a `superseded_at` shows by its value whether it came from
// the winner or from the moment of hiding.
constexpr const char* kHiddenAt = "2026-02-01 09:00:00";

// The winners are not hidden, so they are not candidates and do not disturb the counts the tests
// expect.
class HiddenClassesTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base set-up only returns from that function; the macro stops this
    // one too, before `db_` is used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Made here because `member` inserts into the group table before classify_hidden has had a
    // chance to create it.
    auto made = db_->with([](db::Connection& c) { return ensure_group_table(c); });
    ASSERT_TRUE(made) << made.error().chain();
    // Two winners: one with a valid_at, one without.
    chunk("win", false, "'2026-01-05 00:00:00'");
    chunk("win-undated", false, "NULL");
    // The far expiry date means a missing row points to a clear and not to its age.
    exec(*db_,
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
         "'2999-01-01 00:00:00')");
  }
  // A chunk, hidden at kHiddenAt when `hidden`, with its valid_at SQL.
  void chunk(const std::string& id, bool hidden, const std::string& valid_at = "NULL") {
    // `valid_at` is spliced in as SQL, so a caller passes either NULL or a date with its own
    // single quotes.
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, valid_at, invalid_at) VALUES ('" + id +
                   "', 'MEMORY.md', 'text of " + id + "', 'h', 'm', " + valid_at + ", " +
                   (hidden ? std::string("'") + kHiddenAt + "'" : "NULL") + ")");
  }
  // A hidden fact standing behind `winner` for `reason`.
  void member(const std::string& id, const std::string& reason, const std::string& winner = "win") {
    // The loser gets no `valid_at` of its own, so a date in `superseded_at` can only come from the
    // winner or from `invalid_at`.
    chunk(id, true);
    exec(*db_, "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES ('" +
                   id + "', '" + winner + "', 0, '" + winner + "', '" + reason + "')");
  }
  // "class|superseded_at|invalid_at" of a chunk.
  std::string state(const std::string& id) {
    // In SQL, joining text with NULL gives NULL, so each column is first turned into the word
    // 'NULL'. A wrong fact reads "wrong|NULL|2026-02-01 09:00:00".
    return one(*db_,
               "SELECT COALESCE(invalid_class, 'NULL') || '|' || COALESCE(superseded_at, 'NULL') || '|' || "
               "COALESCE(invalid_at, 'NULL') FROM memory_chunks WHERE id = '" +
                   id + "'");
  }
  std::string cache_rows() { return one(*db_, "SELECT COUNT(*) FROM memory_cache"); }
};

// Twelve members cover the three classes: three duplicates, three wrong and six replaced. Four
// more chunks must come through unchanged: two counted as having no group row, and two that are
// not candidates at all.
TEST_F(HiddenClassesTest, EachReasonGivesItsClassAndDate) {
  struct Case {
    const char* id;
    const char* reason;
    const char* winner;
    const char* expected;  // class|superseded_at|invalid_at after the run
  };
  const std::string hidden = kHiddenAt;
  // Each expected text stops after the second bar; the hide time is appended when comparing, which
  // also proves `invalid_at` was left as it was. The "blank" and "case" rows show that a trailing
  // space or a capital letter keeps a reason from matching near_dup, so it lands in replaced like
  // an unknown one.
  const std::vector<Case> cases = {
      {"near", "near_dup", "win", "duplicate|NULL|"},
      {"exact", "exact duplicate", "win", "duplicate|NULL|"},
      {"rec-dup", "reconcile: duplicate", "win", "duplicate|NULL|"},
      {"corr", "correction", "win", "wrong|NULL|"},
      {"retract", "reconcile: retracted", "win", "wrong|NULL|"},
      {"resol", "resolution:c-42", "win", "wrong|NULL|"},
      {"value", "reconcile: value update", "win", "replaced|2026-01-05 00:00:00|"},
      {"judge", "conflict judge: superseded by newer", "win", "replaced|2026-01-05 00:00:00|"},
      {"other", "something else", "win", "replaced|2026-01-05 00:00:00|"},
      {"blank", "near_dup ", "win", "replaced|2026-01-05 00:00:00|"},
      {"case", "Near_dup", "win", "replaced|2026-01-05 00:00:00|"},
      // A winner without valid_at: the moment the loser was hidden.
      {"undated", "reconcile: value update", "win-undated", "replaced|2026-02-01 09:00:00|"},
  };
  for (const Case& c : cases) member(c.id, c.reason, c.winner);
  chunk("orphan", true);     // hidden, no group row at all
  chunk("head", true);       // hidden, but only a canonical row
  // This row's reason must not count: the candidates query joins only non-canonical rows, so
  // "head" is tallied with "orphan".
  exec(*db_, "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, reason) VALUES "
             "('head', 'head', 1, 'near_dup')");
  chunk("live", false);  // not hidden: no candidate
  // Its reason would imply duplicate, so finding 'wrong' afterwards shows that a class already
  // present wins over the reason.
  member("classed", "near_dup");
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'wrong' WHERE id = 'classed'");

  auto report = classify_hidden(*db_, false);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_FALSE(report->dry_run);
  EXPECT_EQ(report->duplicate, 3u);
  EXPECT_EQ(report->replaced, 6u);
  EXPECT_EQ(report->wrong, 3u);
  EXPECT_EQ(report->no_group_row, 2u);
  // 3 duplicates + 6 replaced + 3 wrong; the two without a group row are counted but not written.
  EXPECT_EQ(report->written, 12u);
  for (const Case& c : cases) EXPECT_EQ(state(c.id), c.expected + hidden) << c.reason;
  EXPECT_EQ(state("orphan"), "NULL|NULL|" + hidden);
  EXPECT_EQ(state("head"), "NULL|NULL|" + hidden);
  EXPECT_EQ(state("live"), "NULL|NULL|NULL");
  EXPECT_EQ(state("classed"), "wrong|NULL|" + hidden);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_class_backfill"), "12");
  EXPECT_EQ(one(*db_, "SELECT class FROM memory_class_backfill WHERE id = 'resol'"), "wrong");
  EXPECT_EQ(cache_rows(), "0");
}

TEST_F(HiddenClassesTest, DryRunCountsAndWritesNothing) {
  member("near", "near_dup");
  member("value", "reconcile: value update");
  chunk("orphan", true);
  auto report = classify_hidden(*db_, true);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_TRUE(report->dry_run);
  EXPECT_EQ(report->duplicate, 1u);
  EXPECT_EQ(report->replaced, 1u);
  EXPECT_EQ(report->wrong, 0u);
  EXPECT_EQ(report->no_group_row, 1u);
  EXPECT_EQ(report->written, 0u);
  EXPECT_EQ(state("near"), std::string("NULL|NULL|") + kHiddenAt);
  EXPECT_EQ(state("value"), std::string("NULL|NULL|") + kHiddenAt);
  // The query itself works because a dry run still creates the table; it just puts no rows in it.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_class_backfill"), "0");
  EXPECT_EQ(cache_rows(), "1");
}

TEST_F(HiddenClassesTest, SecondRunWritesNothingAndUndoClearsOnlyItsOwnClasses) {
  member("near", "near_dup");
  member("value", "reconcile: value update");
  member("corr", "correction");
  ASSERT_EQ(classify_hidden(*db_, false).value().written, 3u);

  auto again = classify_hidden(*db_, false);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->written, 0u);
  // All three facts now hold a class, and the candidates query asks for NULL, so there is nothing
  // left even to count.
  EXPECT_EQ(again->duplicate + again->replaced + again->wrong + again->no_group_row, 0u);

  // Another command re-classes one fact after the run, and a new fact is
  // classified by hand: neither is this command's to clear.
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'wrong', superseded_at = NULL WHERE id = 'near'");
  member("later", "near_dup");
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'duplicate' WHERE id = 'later'");
  // The first run emptied the cache, so a new row is needed to see the undo empty it again.
  exec(*db_,
       "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k2', '[]', "
       "'2999-01-01 00:00:00')");

  auto cleared = classify_hidden_undo(*db_);
  ASSERT_TRUE(cleared) << cleared.error().chain();
  // Three facts are on record. "near" now holds wrong against a recorded duplicate, which leaves
  // "value" and "corr"; "later" was not recorded at all.
  EXPECT_EQ(*cleared, 2u);
  const std::string hidden = kHiddenAt;
  EXPECT_EQ(state("value"), "NULL|NULL|" + hidden);
  EXPECT_EQ(state("corr"), "NULL|NULL|" + hidden);
  EXPECT_EQ(state("near"), "wrong|NULL|" + hidden);
  EXPECT_EQ(state("later"), "duplicate|NULL|" + hidden);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_class_backfill"), "0");
  EXPECT_EQ(cache_rows(), "0");

  // Nothing left to undo; the two cleared facts are candidates again.
  EXPECT_EQ(classify_hidden_undo(*db_).value(), 0u);
  // "near" and "later" still hold classes, so only the two cleared facts are written again.
  EXPECT_EQ(classify_hidden(*db_, false).value().written, 2u);
}

// With no backfill table the undo returns early, so the class set by hand and the cached prompt
// row both survive.
TEST_F(HiddenClassesTest, UndoBeforeAnyRunClearsNothingAndMakesNoTable) {
  member("near", "near_dup");
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'duplicate' WHERE id = 'near'");
  auto cleared = classify_hidden_undo(*db_);
  ASSERT_TRUE(cleared) << cleared.error().chain();
  EXPECT_EQ(*cleared, 0u);
  EXPECT_EQ(state("near"), std::string("duplicate|NULL|") + kHiddenAt);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'memory_class_backfill'"), "0");
  EXPECT_EQ(cache_rows(), "1");
}

TEST_F(HiddenClassesTest, FactClassifiedAfterTheReadIsLeftAlone) {
  ASSERT_TRUE(classify_hidden(*db_, true));  // makes memory_class_backfill
  member("near", "near_dup");
  member("corr", "correction");
  // Reading and writing are called separately here to open the gap that classify_hidden closes by
  // doing both inside one `with`.
  auto candidates = db_->with([](db::Connection& c) { return hidden_candidates(c); });
  ASSERT_TRUE(candidates) << candidates.error().chain();
  ASSERT_EQ(candidates->size(), 2u);
  // Another writer classes one of them between the read and the writes.
  exec(*db_, "UPDATE memory_chunks SET invalid_class = 'replaced' WHERE id = 'near'");
  auto report = db_->with([&](db::Connection& c) { return apply_hidden_classes(c, *candidates, false); });
  ASSERT_TRUE(report) << report.error().chain();
  // The counts follow the candidates as they were read, so "near" is still tallied as a duplicate
  // although its update changed no row.
  EXPECT_EQ(report->duplicate, 1u);
  EXPECT_EQ(report->wrong, 1u);
  EXPECT_EQ(report->written, 1u);
  EXPECT_EQ(state("near"), std::string("replaced|NULL|") + kHiddenAt);
  EXPECT_EQ(texts(*db_, "SELECT id || ':' || class FROM memory_class_backfill"), std::vector<std::string>{"corr:wrong"});
}

// Candidates are read in id order, so "a-near" is written before "b-corr" is refused. Finding
// "a-near" without a class afterwards therefore shows a rollback and not a run that stopped before
// its first write.
TEST_F(HiddenClassesTest, FailedWriteLeavesEveryFactAsItWas) {
  member("a-near", "near_dup");
  member("b-corr", "correction");
  // The second write of the run fails.
  exec(*db_,
       "CREATE TRIGGER refuse_b BEFORE UPDATE OF invalid_class ON memory_chunks WHEN new.id = 'b-corr' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto report = classify_hidden(*db_, false);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().chain().find("refused"), std::string::npos) << report.error().chain();
  EXPECT_EQ(state("a-near"), std::string("NULL|NULL|") + kHiddenAt);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_class_backfill"), "0");
  EXPECT_EQ(cache_rows(), "1");
  // A transaction left open would swallow whatever the connection did next, so the failed run must
  // have ended its own.
  EXPECT_TRUE(db_->with([](db::Connection& c) { return !c.in_transaction(); }));
}

// Carried over from the dedup listing's tests, where the backfill lived first.
TEST_F(HiddenClassesTest, ClassBackfillCountsThenWrites) {
  for (const char* id : {"d", "r", "w", "orphan", "classed", "live"})
    exec(*db_, std::string("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('") + id +
                   "', 'MEMORY.md', 'text', 'h', 'm')");
  // Five chunks are hidden, but "classed" already holds a class, which leaves four candidates:
  // "d", "r", "w" and "orphan". The canonical "live" is visible and is not one.
  exec(*db_,
       "UPDATE memory_chunks SET invalid_at = '2024-01-01 00:00:00' WHERE id IN ('d', 'r', 'w', 'orphan', 'classed');"
       "UPDATE memory_chunks SET invalid_class = 'forgotten' WHERE id = 'classed';"
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES "
       "('d', 'live', 0, 'live', 'exact duplicate'), ('r', 'live', 0, 'live', 'reconcile: value update'),"
       "('w', 'live', 0, 'live', 'resolution:4'), ('classed', 'live', 0, 'live', 'near_dup'),"
       "('live', 'live', 1, NULL, 'near_dup')");
  auto dry = classify_hidden(*db_, true);
  ASSERT_TRUE(dry) << dry.error().chain();
  // The values stand for dry_run, the three class counts, no_group_row and written.
  EXPECT_EQ(*dry, (ClassBackfillReport{true, 1, 1, 1, 1, 0}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE invalid_class IS NOT NULL"), "1");

  auto real = classify_hidden(*db_, false);
  ASSERT_TRUE(real) << real.error().chain();
  EXPECT_EQ(*real, (ClassBackfillReport{false, 1, 1, 1, 1, 3}));
  // The inner query sorts by id so that the joined text has a fixed order, and it leaves out the
  // fixture's two winners.
  EXPECT_EQ(one(*db_, "SELECT group_concat(id || '=' || COALESCE(invalid_class, 'NULL'), ',') FROM "
                      "(SELECT id, invalid_class FROM memory_chunks WHERE id NOT LIKE 'win%' ORDER BY id)"),
            "classed=forgotten,d=duplicate,live=NULL,orphan=NULL,r=replaced,w=wrong");
  auto again = classify_hidden(*db_, false);
  ASSERT_TRUE(again);
  // Only "orphan" is still without a class, and it is counted on each run because nothing can be
  // written for it.
  EXPECT_EQ(*again, (ClassBackfillReport{false, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace orv::memory::fact_groups
