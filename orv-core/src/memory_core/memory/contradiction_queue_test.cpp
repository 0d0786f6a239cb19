/*
 * Runs the queue functions against the fixture's database and checks what they stored by reading
 * it back. The database tests call `ensure()` first, because the inserts and watermark writes need
 * its tables, and its return value also shows whether the reset reported anything. Rows then go in
 * through `insert_pair` or `queue_candidate`, and plain SQL or the module's own readers give the
 * result. The last test needs no database and checks only the lane labels.
 */
#include "memory/contradiction_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/memory_db.h"

namespace orv::memory::contradictions {
namespace {

using orv::testing::MemoryDbTest;

class ContradictionQueueTest : public MemoryDbTest {
 protected:
  // The pair must be new to the test's database, since a duplicate inserts 0 rows and fails the
  // last assertion. A null `slot` is stored as NULL. A fatal assertion here leaves only this
  // helper, so the calling test carries on.
  void add_row(const std::string& a, const std::string& b, const char* slot, const char* status) {
    QueuedPair row;
    row.import_chunk_id = a;
    row.native_chunk_id = b;
    if (slot) row.slot = slot;
    row.import_text = "import " + a;
    row.native_text = "native " + b;
    row.cosine = 0.9;
    row.status = status;
    auto n = db_->with([&](db::Connection& c) { return insert_pair(c, row); });
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_EQ(*n, 1);
  }
  std::string status_of(const std::string& a) {
    return db_->with([&](db::Connection& c) {
      auto s = c.query_optional_text("SELECT status FROM memory_contradictions WHERE import_chunk_id = ?1", a);
      return s && *s ? **s : std::string("<none>");
    });
  }
  // ensure_tables under the lock, returning what it wrote to standard error.
  std::string ensure() {
    ::testing::internal::CaptureStderr();
    auto s = db_->with([](db::Connection& c) { return ensure_tables(c); });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s) << s.error().message();
    return err;
  }
};

// The second call proves that setup can be repeated on existing tables without output.
TEST_F(ContradictionQueueTest, OnAFreshFileCreatesTheWatermarksSilently) {
  EXPECT_EQ(ensure(), "");
  EXPECT_EQ(ensure(), "");
  auto exists = db_->with([](db::Connection& c) { return c.table_exists("memory_scan_watermarks"); });
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
}

// Three rows match the reset in full. The others each miss by one thing: different words, a
// capital letter, a leading space, or a status that is no longer open.
TEST_F(ContradictionQueueTest, ResetsOnlyOpenRowsWithTheExactAutoSlot) {
  ASSERT_EQ(ensure(), "");
  add_row("a1", "n1", "value mismatch (auto)", "open");
  add_row("a2", "n2", "value mismatch (auto)", "open");
  add_row("a3", "n3", "value mismatch (auto)", "open");
  add_row("j1", "n4", "value mismatch (judged)", "open");
  add_row("j2", "n5", "Value mismatch (auto)", "open");
  add_row("j3", "n6", " value mismatch (auto)", "open");
  add_row("j4", "n7", "value mismatch (auto)", "no_conflict");

  // The long runs of spaces are part of the message, so the expected text has to repeat them
  // exactly.
  EXPECT_EQ(ensure(),
            "[contradictions] 3 unjudged conflict(s) reset to 'candidate' \u2014              run `orv-core mem "
            "contradictions judge` to have them decided              (PLAN-CONFLICTS-SIGNAL-NOT-NUMBERS \u00a75)\n");
  for (const char* id : {"a1", "a2", "a3"}) EXPECT_EQ(status_of(id), "candidate") << id;
  for (const char* id : {"j1", "j2", "j3"}) EXPECT_EQ(status_of(id), "open") << id;
  EXPECT_EQ(status_of("j4"), "no_conflict");

  EXPECT_EQ(ensure(), "") << "a second call has nothing to reset";
}

// The second insert differs in texts and status, yet only the pair decides: both write paths
// return 0 and the first row stays a candidate.
TEST_F(ContradictionQueueTest, APairIsQueuedOnceWhateverTheSecondStatus) {
  ASSERT_EQ(ensure(), "");
  add_row("a", "n", nullptr, "candidate");
  QueuedPair again;
  again.import_chunk_id = "a";
  again.native_chunk_id = "n";
  again.import_text = "x";
  again.native_text = "y";
  again.status = "open";
  auto n = db_->with([&](db::Connection& c) { return insert_pair(c, again); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  auto queued = queue_candidate(*db_, again);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 0);
  auto count = db_->with([](db::Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_contradictions"); });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(status_of("a"), "candidate");
  // The reversed pair is another pair.
  add_row("n", "a", nullptr, "candidate");
  // (a, n) and (n, a) are both candidates, which makes two.
  auto queued_count = count_queued(*db_);
  ASSERT_TRUE(queued_count);
  EXPECT_EQ(*queued_count, 2);
}

// The row goes in with a full verdict to show that `queue_candidate` strips it, while scopes and
// cosine pass through.
TEST_F(ContradictionQueueTest, QueueCandidateStoresNoVerdict) {
  ASSERT_EQ(ensure(), "");
  QueuedPair row;
  row.import_chunk_id = "a";
  row.native_chunk_id = "n";
  row.slot = "pricing";
  row.import_value = "$10";
  row.native_value = "$12";
  row.import_text = "it";
  row.native_text = "nt";
  row.import_scope = "import:chatgpt";
  row.native_scope = "web";
  row.cosine = 0.75;
  row.status = "open";
  auto n = queue_candidate(*db_, row);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  auto got = db_->with([](db::Connection& c) {
    return c.query_optional_text(
        "SELECT status || '|' || COALESCE(slot,'-') || '|' || COALESCE(import_value,'-') || '|' || "
        "COALESCE(native_value,'-') || '|' || import_scope || '|' || native_scope || '|' || cosine || '|' || "
        "(resolved_at IS NULL) FROM memory_contradictions");
  });
  // The three dashes stand for the NULL slot and values, and the final 1 means `resolved_at` is
  // NULL. 0.75 has an exact binary form, so its text is stable.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "candidate|-|-|-|import:chatgpt|web|0.75|1");
}

// The third write replaces the first lane's mark and leaves the other lane alone. A blank mark is
// stored but reads as none.
TEST_F(ContradictionQueueTest, WatermarksArePerLaneAndBlankReadsAsNone) {
  ASSERT_EQ(ensure(), "");
  EXPECT_EQ(read_watermark(*db_, "import|native"), std::nullopt);
  ASSERT_TRUE(write_watermark(*db_, "import|native", "2024-01-01 00:00:00"));
  ASSERT_TRUE(write_watermark(*db_, "document|first_party", "2023-05-05 00:00:00"));
  ASSERT_TRUE(write_watermark(*db_, "import|native", "2024-02-02 00:00:00"));
  EXPECT_EQ(read_watermark(*db_, "import|native"), "2024-02-02 00:00:00");
  EXPECT_EQ(read_watermark(*db_, "document|first_party"), "2023-05-05 00:00:00");
  ASSERT_TRUE(write_watermark(*db_, "import|native", " \t "));
  EXPECT_EQ(read_watermark(*db_, "import|native"), std::nullopt);
}

TEST(ContradictionClasses, NamesAndLaneLabels) {
  EXPECT_EQ(lane_label(ChunkClass::Import, ChunkClass::Native), "import|native");
  EXPECT_EQ(lane_label(ChunkClass::Document, ChunkClass::FirstParty), "document|first_party");
}

}  // namespace
}  // namespace orv::memory::contradictions
