#include "memory/fact_cluster.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/scoped_env.h"
#include "support/vector_blob.h"

namespace orv::memory::fact_groups {
namespace {

using orv::testing::at_cosine;

constexpr std::size_t kWidth = 384;

// The unit vector of axis k + 1 (never the first axis, which at_cosine
// turns towards).
std::vector<float> axis(std::size_t k) {
  std::vector<float> v(kWidth, 0.0f);
  v[k + 1] = 1.0f;
  return v;
}

// at_cosine(q, cos) turned the other way round q: cosine `cos` with q too,
// but 2cos² - 1 with at_cosine(q, cos).
std::vector<float> mirrored(const std::vector<float>& q, double cos) {
  std::vector<float> a = at_cosine(q, cos);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(2 * cos * q[i] - a[i]);
  return a;
}

DedupChunk chunk(std::string id, std::string text, std::vector<float> vec,
                 std::string created = "2026-01-01 00:00:00") {
  DedupChunk c;
  c.id = std::move(id);
  c.scope = "web";
  c.text = std::move(text);
  c.created_at = std::move(created);
  c.embedding = std::move(vec);
  return c;
}

class FactClusterTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORV_DEDUP_BLOCK_MAX_BUCKET", nullptr); }
  orv::testing::EnvGuard env_;
};

TEST_F(FactClusterTest, ChainJoinsThroughTheMiddleAndEachPairCountsOnce) {
  const auto b = axis(0);
  // Every pair shares five words, so the marker has to stop repeats; A and
  // C are at cosine 0.62 and fail the gate against each other.
  const std::vector<DedupChunk> chunks = {
      chunk("a", "Ada prefers green tea in the morning", at_cosine(b, 0.9)),
      chunk("b", "Ada prefers green tea in the early morning", b),
      chunk("c", "Ada prefers green tea every morning", mirrored(b, 0.9)),
  };
  const ScanComputation got = compute_scan_groups(chunks, {}, 0.88, 0.4);
  EXPECT_EQ(got.groups, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
  EXPECT_TRUE(got.candidates.empty());
  EXPECT_EQ(got.pairs_over_cosine, 2u);
  EXPECT_EQ(got.pairs_passing_overlap, 2u);
}

TEST_F(FactClusterTest, DifferingPercentagesAreSetApartNotJoined) {
  const auto q = axis(3);
  // The newer chunk is loaded first: older and newer go by created_at.
  const std::vector<DedupChunk> chunks = {
      chunk("new", "The Acme Corp discount rate is 25%", at_cosine(q, 0.95), "2026-03-01 00:00:00"),
      chunk("old", "The Acme Corp discount rate is 20%", q, "2026-01-01 00:00:00"),
  };
  const ScanComputation got = compute_scan_groups(chunks, {}, 0.88, 0.4);
  EXPECT_TRUE(got.groups.empty());
  ASSERT_EQ(got.candidates.size(), 1u);
  EXPECT_EQ(got.candidates[0].older, 1u);
  EXPECT_EQ(got.candidates[0].newer, 0u);
  EXPECT_EQ(got.candidates[0].older_values, "20%");
  EXPECT_EQ(got.candidates[0].newer_values, "25%");
  EXPECT_NEAR(got.candidates[0].cosine, 0.95, 1e-6);
  EXPECT_EQ(got.pairs_passing_overlap, 1u);
}

TEST_F(FactClusterTest, GatesCountedAndNoPairAcrossWidthsOrExcludedIds) {
  const auto q = axis(5);
  std::vector<float> narrow(q.begin(), q.begin() + 100);
  const std::vector<DedupChunk> chunks = {
      chunk("p", "Bob works from the Lisbon office on Fridays", q),
      // Close vector, few words in common: over the cosine gate only.
      chunk("q", "Bob Lisbon quarterly revenue forecast spreadsheet", at_cosine(q, 0.99)),
      // Same words but another width: cosine 0.
      chunk("w", "Bob works from the Lisbon office on Fridays", narrow),
      // Same words and vector, but excluded.
      chunk("x", "Bob works from the Lisbon office on Fridays", q),
  };
  const ScanComputation got = compute_scan_groups(chunks, {"x"}, 0.88, 0.4);
  EXPECT_TRUE(got.groups.empty());
  EXPECT_EQ(got.pairs_over_cosine, 1u);
  EXPECT_EQ(got.pairs_passing_overlap, 0u);
}

TEST_F(FactClusterTest, BucketLimitFromTheEnvironment) {
  const std::pair<const char*, std::size_t> cases[] = {
      {nullptr, 2000}, {"", 2000}, {"abc", 2000}, {"-5", 2000}, {"+", 2000},
      {" 7", 2000},    {"+7", 7},  {"0", 0},      {"1", 1},
  };
  for (const auto& [value, want] : cases) {
    env_.set("ORV_DEDUP_BLOCK_MAX_BUCKET", value);
    EXPECT_EQ(block_bucket_limit(), want) << (value ? value : "(unset)");
  }
}

TEST_F(FactClusterTest, WordsHeldByMoreChunksThanTheLimitProposeNothing) {
  const auto q = axis(7);
  // Three identical chunks: every word's bucket holds exactly three.
  const std::vector<DedupChunk> chunks = {
      chunk("a", "Carol owns a red bicycle", q),
      chunk("b", "Carol owns a red bicycle", q),
      chunk("c", "Carol owns a red bicycle", q),
  };
  const std::pair<const char*, std::size_t> cases[] = {{"0", 0}, {"2", 0}, {"3", 1}};
  for (const auto& [limit, groups] : cases) {
    env_.set("ORV_DEDUP_BLOCK_MAX_BUCKET", limit);
    const ScanComputation got = compute_scan_groups(chunks, {}, 0.88, 0.4);
    EXPECT_EQ(got.groups.size(), groups) << "limit " << limit;
    EXPECT_EQ(got.pairs_over_cosine, groups == 0 ? 0u : 3u) << "limit " << limit;
  }
}

TEST_F(FactClusterTest, IncrementalTestsEachBatchPairOnceAndSkipsExcluded) {
  const auto q = axis(9);
  const std::string text = "Dana keeps her passport in the blue drawer";
  const std::vector<DedupChunk> chunks = {
      chunk("old", text, q),                                             // 0: examined before
      chunk("gone", text, q),                                            // 1: excluded
      chunk("n1", text, q),                                              // 2: batch
      chunk("n2", text, q),                                              // 3: batch
      chunk("skip", text, q),                                            // 4: batch, excluded
      chunk("other", "Unrelated fact about weather in Oslo", axis(11)),  // 5
  };
  const std::vector<std::size_t> batch = {3, 2, 4};
  const IncrementalComputation got =
      compute_incremental_pairs(batch, {"gone", "skip"}, chunks, 0.88, 0.4);
  // n2 comes first in the batch but is at the higher position: the pair
  // (n1, n2) is tested from n1's side only.
  const std::vector<IncrementalGroup> want = {{3, {0}}, {2, {0, 3}}};
  EXPECT_EQ(got.groups, want);
  EXPECT_TRUE(got.candidates.empty());
}

TEST_F(FactClusterTest, IncrementalConflictTakesTheBatchChunkAsOlderOnATie) {
  const auto q = axis(13);
  const std::vector<DedupChunk> chunks = {
      chunk("stored", "Erin pays $40 a month for the gym", q),
      chunk("fresh", "Erin pays $45 a month for the gym", at_cosine(q, 0.97)),
  };
  const std::vector<std::size_t> batch = {1};
  const IncrementalComputation got = compute_incremental_pairs(batch, {}, chunks, 0.88, 0.4);
  EXPECT_TRUE(got.groups.empty());
  ASSERT_EQ(got.candidates.size(), 1u);
  EXPECT_EQ(got.candidates[0].older, 1u);
  EXPECT_EQ(got.candidates[0].newer, 0u);
  EXPECT_EQ(got.candidates[0].older_values, "$45");
  EXPECT_EQ(got.candidates[0].newer_values, "$40");
}

TEST(ComputeThread, ThrowingWorkIsAPanicError) {
  int ran = 0;
  EXPECT_TRUE(run_on_compute_thread([&] { ran = 1; }));
  EXPECT_EQ(ran, 1);
  auto failed = run_on_compute_thread([] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "dedup compute thread panicked");
}

}  // namespace
}  // namespace orv::memory::fact_groups
