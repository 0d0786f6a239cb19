/*
 * Runs the near-duplicate scan on a fixture database and checks the group rows, queued candidates,
 * examined marks, counters and cache it leaves behind. The tests add chunks with hand-made
 * embeddings of known cosine, scan with the thresholds 0.88 and 0.4, and read the tables back with
 * SQL. Chunks placed on different axis() numbers do not pair, so one test can hold several
 * independent groups. One test calls load, compute and write separately to change the database
 * between them, and another calls scan() directly because it expects an error.
 */
#include "memory/fact_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/fact_cluster.h"
#include "support/fact_rows.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::at_cosine;
using orv::testing::axis;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Reflects at_cosine(q, cos) across q. For a unit q both vectors have cosine `cos` to q, but 2 *
// cos * cos - 1 to each other: with 0.9 that is 0.62, well under the 0.88 threshold. This gives
// two chunks that are linked through q and not directly.
std::vector<float> mirrored(const std::vector<float>& q, double cos) {
  std::vector<float> a = at_cosine(q, cos);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(2 * cos * q[i] - a[i]);
  return a;
}

using Chunk = orv::testing::FactRow;

class FactScanTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORV_DEDUP_BLOCK_MAX_BUCKET", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }

  void add(const Chunk& c) { orv::testing::add_fact(*db_, c); }

  // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. A failed
  // scan therefore fails the test and hands back a report of zeros.
  FactGroupScanReport run_scan() {
    auto r = scan(*db_, 0.88, 0.4);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : FactGroupScanReport{};
  }

  // "chunk|group|is_canonical|superseded_by|reason" of every group row.
  std::vector<std::string> group_rows() {
    // IFNULL is needed because `||` with a NULL operand gives NULL, and a canonical's
    // superseded_by is NULL; without it the canonical's whole line would be lost.
    return texts(*db_,
                 "SELECT chunk_id || '|' || group_id || '|' || is_canonical || '|' || "
                 "IFNULL(superseded_by, '-') "
                 "|| '|' || reason FROM memory_fact_groups ORDER BY chunk_id");
  }

  // The expiry lies far ahead, so the row does not count as expired while a test runs and its
  // absence points to the scan.
  void fill_cache() {
    exec(*db_,
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES "
         "('k', '[]', '2099-01-01 00:00:00')");
  }

  orv::testing::EnvGuard env_;
};

// The chunk "plain" has no embedding, so the join in the load drops it: it is neither counted nor
// marked examined, and the report equals a default one.
TEST_F(FactScanTest, EmptyMemoryGivesZerosAndStillClearsTheCache) {
  fill_cache();
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('plain', 'M.md', 'no "
       "vector', 'h', 'm')");
  EXPECT_EQ(run_scan(), FactGroupScanReport{});
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_dedup_checked"), "0");
}

// a and c each have cosine 0.9 to b but 0.62 to each other, so exactly two pairs pass, a-b and
// b-c. Grouping has to follow the chain through b to put all three together.
TEST_F(FactScanTest, ChainIsOneGroupWithTheTagInheritedAndNothingHidden) {
  const auto b = axis(0);
  add({.id = "a",
       .text = "Ada prefers green tea in the morning",
       .vec = at_cosine(b, 0.9),
       .tag = "IDENTITY"});
  // The canonical: most distinct words.
  add({.id = "b", .text = "Ada prefers green tea in the early morning", .vec = b});
  add({.id = "c",
       .text = "Ada prefers green tea every morning",
       .vec = mirrored(b, 0.9),
       .tag = "PREF"});
  add({.id = "lone", .text = "Unrelated note on bicycles", .vec = axis(2)});
  fill_cache();

  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.chunks, 4u);
  EXPECT_EQ(got.pairs_over_cosine, 2u);
  EXPECT_EQ(got.pairs_passing_overlap, 2u);
  EXPECT_EQ(got.groups, 1u);
  // Three members less the canonical.
  EXPECT_EQ(got.demoted, 2u);
  EXPECT_EQ(group_rows(),
            (std::vector<std::string>{"a|b|0|b|near_dup", "b|b|1|-|near_dup", "c|b|0|b|near_dup"}));
  // b had no tag and could have taken IDENTITY from a or PREF from c; group_tag settles on a's.
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks WHERE id = 'b'"), "IDENTITY");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE invalid_at IS NOT NULL"), "0");
  EXPECT_EQ(texts(*db_, "SELECT chunk_id FROM memory_dedup_checked ORDER BY chunk_id"),
            (std::vector<std::string>{"a", "b", "c", "lone"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "0");

  // Unchanged memory: the same rows and counts again.
  EXPECT_EQ(run_scan(), got);
}

// Both groups use identical vectors, so rank alone decides who heads them. Each loser is the newer
// and wordier chunk, which shows that pinning and being live weigh more than date and length.
TEST_F(FactScanTest, PinnedHeadsItsGroupAndLiveBeatsHidden) {
  const auto p = axis(4);
  add({.id = "p-pinned",
       .text = "Frank lives in Porto",
       .vec = p,
       .created_at = "2025-01-01 00:00:00",
       .pinned = 1});
  add({.id = "p-newer",
       .text = "Frank lives in Porto near the river",
       .vec = p,
       .created_at = "2026-05-01 00:00:00"});
  const auto h = axis(6);
  add({.id = "h-live",
       .text = "Gina drives a blue van",
       .vec = h,
       .created_at = "2025-01-01 00:00:00"});
  // Newer and wordier, but forgotten.
  add({.id = "h-hidden",
       .text = "Gina drives a blue van to work daily",
       .vec = h,
       .created_at = "2026-05-01 00:00:00",
       .hidden = true});

  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.groups, 2u);
  EXPECT_EQ(group_rows(),
            (std::vector<std::string>{
                "h-hidden|h-live|0|h-live|near_dup", "h-live|h-live|1|-|near_dup",
                "p-newer|p-pinned|0|p-pinned|near_dup", "p-pinned|p-pinned|1|-|near_dup"}));
}

// The pair is close enough to group at 0.95, but 20% against 25% sends it to the queue, so no
// group is written. "new" is added first to show that created_at, not insertion order, decides
// which chunk is the older.
TEST_F(FactScanTest, DifferingPercentagesQueueOneAutoCandidate) {
  const auto q = axis(8);
  add({.id = "new",
       .text = "The Acme Corp discount rate is 25%",
       .vec = at_cosine(q, 0.95),
       .created_at = "2026-03-01 00:00:00",
       .scope = "import:chatgpt"});
  add({.id = "old",
       .text = "The Acme Corp discount rate is 20%",
       .vec = q,
       .created_at = "2026-01-01 00:00:00"});

  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.value_conflicts_queued, 1u);
  EXPECT_EQ(got.groups, 0u);
  EXPECT_EQ(texts(*db_,
                  "SELECT import_chunk_id || '|' || native_chunk_id || '|' || slot || '|' || "
                  "import_value || "
                  "'|' || native_value || '|' || import_scope || '|' || native_scope || '|' || "
                  "status || '|' "
                  "|| round(cosine, 2) FROM memory_contradictions"),
            (std::vector<std::string>{
                "old|new|value mismatch (auto)|20%|25%|web|import:chatgpt|candidate|0.95"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
}

TEST_F(FactScanTest, ThirtyConflictsQueueTwentyThenTheRest) {
  for (int k = 0; k < 30; ++k) {
    // Gives each k its own word: 0 is "gadgetaa", 25 is "gadgetza", 26 is "gadgetab" and 29 is
    // "gadgetdb". Together with an axis per k, this lets x and y of the same k pair with each
    // other and with no other chunk.
    const std::string word =
        "gadget" + std::string(1, char('a' + k % 26)) + std::string(1, char('a' + k / 26));
    add({.id = "x" + std::to_string(k),
         .text = "The " + word + " plan costs $100",
         .vec = axis(10 + k)});
    add({.id = "y" + std::to_string(k),
         .text = "The " + word + " plan costs $200",
         .vec = axis(10 + k),
         .created_at = "2026-02-01 00:00:00"});
  }
  // The first scan stops at the cap with 10 candidates unvisited. The second one meets the 20
  // stored pairs again, each adding 0, and then inserts the remaining 10.
  EXPECT_EQ(run_scan().value_conflicts_queued, 20u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions WHERE status = 'candidate'"),
            "20");
  // Pairs queued before are not counted again, so the cap reaches the rest.
  EXPECT_EQ(run_scan().value_conflicts_queued, 10u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions"), "30");
}

// 8 against 16 cores is a differing value like any other, so the pair does become a candidate;
// pair_noise then classes it as ephemeral, and it ends in the counter instead of the table.
TEST_F(FactScanTest, NoiseIsCountedNotQueued) {
  const auto q = axis(50);
  add({.id = "old", .text = "Probe get_cpu_info reported 8 cores", .vec = q});
  add({.id = "new",
       .text = "Probe get_cpu_info reported 16 cores",
       .vec = q,
       .created_at = "2026-03-01 00:00:00"});
  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.skipped_ephemeral, 1u);
  EXPECT_EQ(got.value_conflicts_queued, 0u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions"), "0");
}

TEST_F(FactScanTest, UnreadableRowsAreSkippedWithAWarning) {
  const auto q = axis(60);
  add({.id = "ok1", .text = "Hana collects vintage cameras", .vec = q});
  add({.id = "ok2", .text = "Hana collects vintage cameras", .vec = q});
  add({.id = "blob-text", .text = "placeholder", .vec = q});
  // x'ff00' is a blob literal, and SQLite keeps a blob as a blob even in a text column, so
  // read_text refuses the row.
  exec(*db_, "UPDATE memory_chunks SET text = x'ff00' WHERE id = 'blob-text'");
  add({.id = "text-vec", .text = "Hana collects vintage cameras", .vec = q});
  // The reverse case: a text value where read_blob expects a blob.
  exec(*db_, "UPDATE memory_embeddings SET embedding = 'not a blob' WHERE chunk_id = 'text-vec'");

  ::testing::internal::CaptureStderr();
  const FactGroupScanReport got = run_scan();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Both damaged chunks share the vector of ok1 and ok2, so a row that slipped through would raise
  // this count.
  EXPECT_EQ(got.chunks, 2u);
  EXPECT_EQ(got.groups, 1u);
  EXPECT_NE(err.find("[dedup] skipped unreadable chunk blob-text: "), std::string::npos) << err;
  EXPECT_NE(err.find("[dedup] skipped unreadable chunk text-vec: "), std::string::npos) << err;
}

// The two chunks match in text and vector and would group at once if it were not for the existing
// row. Its reason is not 'near_dup', so load_excluded_ids picks it up and the pair is not even
// counted over the cosine.
TEST_F(FactScanTest, ChunksGroupedForAnotherReasonNeverPair) {
  const auto q = axis(70);
  add({.id = "keep", .text = "Ivan speaks fluent Polish", .vec = q});
  add({.id = "absorbed", .text = "Ivan speaks fluent Polish", .vec = q});
  exec(*db_,
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) "
       "VALUES "
       "('absorbed', 'elsewhere', 0, 'elsewhere', 'exact duplicate')");
  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.pairs_over_cosine, 0u);
  EXPECT_EQ(got.groups, 0u);
  EXPECT_EQ(one(*db_, "SELECT group_id FROM memory_fact_groups WHERE chunk_id = 'absorbed'"),
            "elsewhere");
}

// Takes the steps of scan() one at a time, so that a chunk can be archived in the gap where the
// real scan does not hold the lock.
TEST_F(FactScanTest, MembersArchivedDuringTheComputationAreLeftOut) {
  const auto q = axis(80);
  add({.id = "j1", .text = "Jon runs every Sunday", .vec = q});
  add({.id = "j2", .text = "Jon runs every Sunday", .vec = q});
  auto input = load_scan_input(*db_);
  ASSERT_TRUE(input) << input.error().message();
  const ScanComputation computed = compute_scan_groups(input->chunks, input->excluded, 0.88, 0.4);
  ASSERT_EQ(computed.groups.size(), 1u);
  exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'j2'");
  FactGroupScanReport report{};
  // The write succeeds, yet j1 is left alone in its group, and a group below two members is not
  // written, so j1 gets no row either.
  ASSERT_TRUE(apply_scan(*db_, input->chunks, computed, report));
  EXPECT_EQ(report.groups, 0u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
}

// Sets up one conflict and two groups on separate axes, so that work from earlier steps is already
// done inside the transaction when the second group fails.
TEST_F(FactScanTest, AFailedWriteLeavesNothingOfTheScan) {
  const auto q = axis(90);
  add({.id = "old", .text = "The Kappa plan costs $10", .vec = q});
  add({.id = "new",
       .text = "The Kappa plan costs $12",
       .vec = q,
       .created_at = "2026-02-01 00:00:00"});
  add({.id = "g1", .text = "Lena owns two cats", .vec = axis(91)});
  add({.id = "g2", .text = "Lena owns two cats", .vec = axis(91)});
  add({.id = "m1", .text = "Mira plays the cello", .vec = axis(92)});
  add({.id = "m2", .text = "Mira plays the cello", .vec = axis(92)});
  fill_cache();
  // The second group's rows fail, after the candidate and the first group.
  exec(*db_,
       "CREATE TRIGGER refuse BEFORE INSERT ON memory_fact_groups WHEN new.chunk_id LIKE 'm%' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // Calls scan() itself, since run_scan() would report the expected error as a test failure.
  auto failed = scan(*db_, 0.88, 0.4);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("refused"), std::string::npos)
      << failed.error().message();
  // RAISE(ABORT) undoes just the statement that fired the trigger. That the candidate and the
  // first group's rows are gone as well shows the whole transaction was rolled back.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_contradictions"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_dedup_checked"), "0");
  // The cached row is still there because the cache is cleared after a successful write.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "1");

  // With the trigger gone the same data gives full counts. The conflict counts as newly queued,
  // which it would not if the failed run had left its row.
  exec(*db_, "DROP TRIGGER refuse");
  const FactGroupScanReport got = run_scan();
  EXPECT_EQ(got.groups, 2u);
  EXPECT_EQ(got.value_conflicts_queued, 1u);
}

}  // namespace
}  // namespace orv::memory::fact_groups
