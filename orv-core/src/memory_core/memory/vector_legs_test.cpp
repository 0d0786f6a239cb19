/*
 * Runs the chunk leg and the key leg against a real SQLite database and checks order, filters, key
 * lifts and scores. The fixture inserts rows through its own connection, and its queries carry a
 * cache of its own, so the process-wide cache stays out of the tests. An environment switch set to
 * "0" or "1" picks the streaming or the cache route, and several tests demand the same list from
 * both. Rows have to be inserted before the first cached search, because that search is what loads
 * the cache. Expected orders rest on hand-chosen vectors, mostly measured against (1, 0), and on
 * ids that settle the ties.
 */
#include "memory/vector_legs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "db/database.h"
#include "memory/keygen.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

// Gives the floats' bytes as they lie in memory, four to each. The empty case skips memcpy, which
// must not be given the null pointer that an empty vector's data() may return.
std::vector<std::byte> blob(const std::vector<float>& v) {
  std::vector<std::byte> out(v.size() * 4);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// The defaults make a live, unpinned row of model "m" that belongs to nobody, so a test names only
// what differs. Designated initialisers must keep the order of declaration, so moving a field
// breaks the calls.
struct Chunk {
  std::string id;
  std::vector<float> vec;
  std::string model = "m";
  std::string text = "a fact";
  int archived = 0;
  int pinned = 0;
  std::optional<std::string> invalid_class = std::nullopt;
  std::optional<std::string> principal = std::nullopt;
};

class VectorLegsTest : public orv::testing::MemoryConnTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the key tables are created through its connection; a
    // fatal failure there ends this set-up too.
    ASSERT_NO_FATAL_FAILURE(MemoryConnTest::SetUp());
    ASSERT_TRUE(keygen::ensure_key_tables(conn_));
  }

  // Lets a second thread open the same database through a connection of its own.
  std::string path() const { return (dir_.path() / "memory.db").string(); }

  // Writes the chunk and its vector under one model name. A failed insert ends only this helper;
  // the test itself carries on.
  void add(const Chunk& c) {
    // Parameter 6 fills both invalid_at and invalid_class: without a class both are NULL and the
    // chunk is live, with one the chunk counts as invalidated.
    auto r = conn_.execute(
        "INSERT INTO memory_chunks (id, path, text, hash, model, archived, pinned, invalid_at, invalid_class, "
        "principal_id, created_at) VALUES (?1, 'notes.md', ?2, 'h', ?3, ?4, ?5, ?6, ?6, ?7, '2026-01-01 00:00:00')",
        c.id, c.text, c.model, c.archived, c.pinned, c.invalid_class, c.principal);
    ASSERT_TRUE(r) << r.error().chain();
    auto st = conn_.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    const auto b = blob(c.vec);
    ASSERT_TRUE(st->bind(1, c.id));
    ASSERT_TRUE(st->bind(2, std::span<const std::byte>(b)));
    ASSERT_TRUE(st->bind(3, c.model));
    // Tests only that the step did not fail; an insert yields no row.
    ASSERT_TRUE(st->step());
  }

  // The vector's width is not checked against the chunk's, which lets tests store keys that are
  // too wide or empty.
  void add_key(const std::string& id, const std::string& chunk, const std::vector<float>& vec,
               const std::string& text, const std::string& kind = "question", const std::string& model = "m") {
    auto st = conn_.prepare(
        "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(st);
    const auto b = blob(vec);
    ASSERT_TRUE(st->bind_all(id, chunk, kind, text));
    ASSERT_TRUE(st->bind(5, std::span<const std::byte>(b)));
    ASSERT_TRUE(st->bind(6, model));
    ASSERT_TRUE(st->step());
  }

  // VectorQuery keeps a span and no copy. A call such as query({1, 0}) is therefore good only
  // within the full expression that makes it, after which the temporary vector is gone.
  VectorQuery query(const std::vector<float>& q) { return VectorQuery{q, "m", &cache_}; }

  static std::vector<std::string> ids(const ChunkVectorLegResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.chunk_id);
    return out;
  }

  orv::testing::EnvGuard env_;
  // GoogleTest builds a new fixture for each test, so each starts with an unloaded cache.
  VectorCache cache_;
};

TEST(CosineSimilarity, Edges) {
  // Each row holds the clamped and the unclamped result. For (1,1) and (-1,0) the dot product is
  // -1 and the norms multiply to 1.4142, so the raw cosine is -0.7071 and the clamped one 0.
  const struct {
    std::vector<float> a, b;
    double want, unclamped;
  } cases[] = {
      {{}, {}, 0.0, 0.0},
      {{1, 0}, {}, 0.0, 0.0},
      {{1, 0}, {1, 0, 0}, 0.0, 0.0},  // other width
      {{0, 0}, {1, 0}, 0.0, 0.0},     // zero norm
      {{1, 0}, {-1, 0}, 0.0, -1.0},   // negative clamped
      {{1, 0}, {0, 1}, 0.0, 0.0},
      {{1, 0}, {2, 0}, 1.0, 1.0},
      {{1, 2, 3}, {1, 2, 3}, 1.0, 1.0},
      {{1, 0}, {1, 1}, 1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)},
      {{1, 1}, {-1, 0}, 0.0, -1.0 / std::sqrt(2.0)},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(cosine_similarity(c.a, c.b), c.want);
    EXPECT_DOUBLE_EQ(unclamped_cosine(c.a, c.b), c.unclamped);
  }
}

// Both routes (the cache switched off, and a cache of our own) see the same
// live chunks of the query's model only.
TEST_F(VectorLegsTest, BothRoutesKeepLiveChunksOfTheQueryModel) {
  add({.id = "b", .vec = {1, 0}});
  add({.id = "a", .vec = {1, 0}});  // ties with "b": id order
  add({.id = "near", .vec = {0.9f, 0.3f}});
  add({.id = "far", .vec = {0, 1}});
  // This row, the superseded ones and "wrong" all have cosine 1, so a filter that let one through
  // would put it near the top of the list.
  add({.id = "foreign", .vec = {1, 0}, .model = "other"});
  add({.id = "sup", .vec = {1, 0}, .text = "[SUPERSEDED] old"});
  add({.id = "sup2", .vec = {1, 0}, .text = "- [SUPERSEDED] old"});
  add({.id = "dup", .vec = {0.5f, 0.5f}, .invalid_class = "duplicate"});
  add({.id = "repl", .vec = {0.4f, 0.6f}, .invalid_class = "replaced"});
  add({.id = "wrong", .vec = {1, 0}, .invalid_class = "contradicted"});
  add({.id = "arch", .vec = {0.2f, 0.8f}, .archived = 1});
  // Pinned as well as archived, and so expected in both rounds, while "arch" appears only when
  // archived chunks are asked for.
  add({.id = "arch_pin", .vec = {0.3f, 0.7f}, .archived = 1, .pinned = 1});

  const std::vector<float> q = {1, 0};
  for (const char* cache_switch : {"0", "1"}) {
    env_.set("ORV_MEMORY_VECTOR_CACHE", cache_switch);
    for (bool archived : {false, true}) {
      SCOPED_TRACE(std::string(cache_switch) + (archived ? " archived" : ""));
      auto r = chunk_vector_leg(conn_, query(q), 20, {}, archived, std::nullopt);
      ASSERT_TRUE(r) << r.error().chain();
      // The cosines to (1,0) are 1, 1, 0.949, 0.707, 0.555, 0.394 and 0.
      std::vector<std::string> want = {"a", "b", "near", "dup", "repl", "arch_pin", "far"};
      // "arch" has cosine 0.243, which falls between "arch_pin" and "far", hence the place before
      // the last.
      if (archived) want.insert(want.end() - 1, "arch");
      EXPECT_EQ(ids(*r), want);
      EXPECT_EQ(r->hits[0].embedding, (std::vector<float>{1, 0}));
      EXPECT_EQ(r->hits[0].scope, "web");
      EXPECT_NEAR(r->hits[0].similarity, 1.0, 1e-3);
    }
  }
  EXPECT_TRUE(cache_.snapshot().has_value());  // the second round really used the cache
}

TEST_F(VectorLegsTest, StreamingScoresOtherWidthsZeroAndCutsAtThePool) {
  env_.set("ORV_MEMORY_VECTOR_CACHE", "0");
  // The ids run against the order of insertion: "z_wide" and "y_empty" both score 0, and only the
  // tie rule puts the later row first.
  add({.id = "z_wide", .vec = {1, 0, 0}});
  add({.id = "y_empty", .vec = {}});
  add({.id = "x_ok", .vec = {1, 1}});
  auto r = chunk_vector_leg(conn_, query({1, 0}), 3, {}, false, std::nullopt);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"x_ok", "y_empty", "z_wide"}));
  EXPECT_EQ(r->hits[2].similarity, 0.0);

  // The cut falls between two equal scores, so the id order also decides which one is dropped.
  auto cut = chunk_vector_leg(conn_, query({1, 0}), 2, {}, false, std::nullopt);
  ASSERT_TRUE(cut);
  EXPECT_EQ(ids(*cut), (std::vector<std::string>{"x_ok", "y_empty"}));
}

TEST_F(VectorLegsTest, KeyMatchesLiftOnlyWhenStrictlyBetter) {
  add({.id = "own", .vec = {1, 0}});
  add({.id = "lifted", .vec = {0, 1}});
  add({.id = "equal", .vec = {1, 1}});
  // Computed as the streaming route does it, 1 / (1 * sqrt(2)), so that the key's score there
  // equals the chunk's own cosine to the last bit.
  const double equal_cos = 1.0 / std::sqrt(2.0);
  const KeyMatches keys = {{"lifted", {0.99, "when?"}}, {"equal", {equal_cos, "same"}}, {"own", {0.5, "worse"}}};
  for (const char* cache_switch : {"0", "1"}) {
    SCOPED_TRACE(cache_switch);
    env_.set("ORV_MEMORY_VECTOR_CACHE", cache_switch);
    auto r = chunk_vector_leg(conn_, query({1, 0}), 10, keys, false, std::nullopt);
    ASSERT_TRUE(r) << r.error().chain();
    // After the lift the scores are 1.0, 0.99 and 0.7071.
    EXPECT_EQ(ids(*r), (std::vector<std::string>{"own", "lifted", "equal"}));
    EXPECT_DOUBLE_EQ(r->hits[1].similarity, 0.99);
    // Only "lifted" is recorded: the key of "own" is worse and that of "equal" no better.
    ASSERT_EQ(r->raw_vector_sims.size(), 1u);
    EXPECT_NEAR(r->raw_vector_sims.at("lifted"), 0.0, 1e-6);

    // A pool of 0 still reports what was lifted.
    auto none = chunk_vector_leg(conn_, query({1, 0}), 0, keys, false, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hits.empty());
    EXPECT_EQ(none->raw_vector_sims.size(), 1u);
  }
}

TEST_F(VectorLegsTest, APrincipalStreamsItsOwnRowsWithoutTheCache) {
  add({.id = "mine", .vec = {1, 0}, .principal = "member:ann"});
  // Has the same vector as "mine", so nothing but the principal can keep it out.
  add({.id = "theirs", .vec = {1, 0}, .principal = "member:bob"});
  auto r = chunk_vector_leg(conn_, query({1, 0}), 10, {}, false, std::string("member:ann"));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"mine"}));
  // A cached search would have left a snapshot behind; its absence shows that the cache was not
  // asked.
  EXPECT_FALSE(cache_.snapshot().has_value());
}

TEST_F(VectorLegsTest, ColdCacheSkipsBothLegsWithALine) {
  add({.id = "a", .vec = {1, 0}});
  // Chunk and key would both match perfectly, so the empty answers below come from the skip and
  // not from a lack of data.
  add_key("k1", "a", {1, 0}, "q");
  // While one thread loads the cache, a search on another thread finds it
  // cold.
  std::string chunk_line, key_line;
  std::optional<ChunkVectorLegResult> during;
  std::optional<KeyMatches> keys_during;
  // The callback runs inside the load and waits for the other thread, so the load cannot finish
  // before both legs have been tried.
  cache_.on_load_start([&] {
    std::thread other([&] {
      // The fixture's connection is busy with the load, and a connection must be held by one
      // caller at a time.
      auto c = sqlite::Connection::open(path(), sqlite::kReadWrite);
      // An assertion here leaves only the lambda; the results then stay unset and the checks after
      // the refresh fail.
      ASSERT_TRUE(c);
      ::testing::internal::CaptureStderr();
      auto r = chunk_vector_leg(*c, query({1, 0}), 10, {}, false, std::nullopt);
      chunk_line = ::testing::internal::GetCapturedStderr();
      ::testing::internal::CaptureStderr();
      // The two legs are captured one after the other, because GoogleTest allows a single capture
      // of standard error at a time.
      keys_during = key_vector_leg(*c, query({1, 0}), false);
      key_line = ::testing::internal::GetCapturedStderr();
      if (r) during = std::move(*r);
    });
    other.join();
  });
  ASSERT_TRUE(cache_.refresh(conn_, 900, "m"));
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->hits.empty());
  EXPECT_TRUE(during->raw_vector_sims.empty());
  EXPECT_EQ(chunk_line, "[mem-search] vector leg skipped — vector cache still loading (cold start)\n");
  ASSERT_TRUE(keys_during.has_value());
  EXPECT_TRUE(keys_during->empty());
  EXPECT_EQ(key_line, "[mem-search] key pool skipped — vector cache still loading (cold start)\n");
}

TEST_F(VectorLegsTest, CacheScanGivesTheSameListOnOneAndSixteenThreads) {
  // Few distinct vectors (91), so that many chunks tie and the id order
  // decides across the threads' runs; ids are spread over the pool order.
  ASSERT_TRUE(conn_.execute_batch("BEGIN; CREATE TEMP TABLE vecs (k INTEGER PRIMARY KEY, e BLOB)"));
  auto put = conn_.prepare("INSERT INTO vecs (k, e) VALUES (?1, ?2)");
  ASSERT_TRUE(put);
  for (int k = 0; k < 91; ++k) {
    // As 13 and 7 have no common factor, the 91 values of k give 91 different pairs, and the
    // constant third component keeps their directions apart too.
    const float a = static_cast<float>(k % 13), b = static_cast<float>(k % 7 + 1);
    const auto e = blob({a, b, 1, a - b});
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    ASSERT_TRUE(put->reset());
    ASSERT_TRUE(put->bind(1, k));
    ASSERT_TRUE(put->bind(2, std::span<const std::byte>(e)));
    ASSERT_TRUE(put->step());
  }
  // 7919 shares no factor with 40000, so the formula hits each id once but out of order: i = 1
  // gives c07919 and i = 6 gives c07514. Both inserts must use the same formula, or vectors would
  // point at other chunks. The row number modulo 91 picks the vector.
  ASSERT_TRUE(conn_.execute_batch(R"(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999)
    INSERT INTO memory_chunks (id, path, text, hash, model)
      SELECT printf('c%05d', (i * 7919) % 40000), 'n.md', 'fact', 'h', 'm' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999)
    INSERT INTO memory_embeddings (chunk_id, embedding, model)
      SELECT printf('c%05d', (i * 7919) % 40000), vecs.e, 'm' FROM n JOIN vecs ON vecs.k = n.i % 91;
    COMMIT)"));

  std::vector<std::vector<std::pair<std::string, double>>> lists;
  for (const char* threads : {"1", "16"}) {
    env_.set("ORV_MEMORY_SCAN_THREADS", threads);
    // A fresh cache for each thread count makes the second round load and scan for itself.
    VectorCache cache;
    // The query equals the vector of k = 77, which 439 chunks share. That is more than the pool of
    // 300, so the whole list ties and the id order alone fills it.
    auto r = chunk_vector_leg(conn_, VectorQuery{std::vector<float>{12, 1, 1, 11}, "m", &cache}, 300, {}, false,
                              std::nullopt);
    ASSERT_TRUE(r) << r.error().chain();
    ASSERT_EQ(r->hits.size(), 300u);
    auto& list = lists.emplace_back();
    for (const auto& h : r->hits) list.emplace_back(h.chunk_id, h.similarity);
  }
  // Scores are compared exactly, so splitting the scan must not change a single bit.
  EXPECT_EQ(lists[0], lists[1]);
  // Two equal lists could still be wrongly ordered, so the order is checked by itself; one list is
  // enough once both agree.
  EXPECT_TRUE(std::is_sorted(lists[0].begin(), lists[0].end(),
                             [](const auto& x, const auto& y) { return x.second > y.second ||
                                                                       (x.second == y.second && x.first < y.first); }));
}

TEST_F(VectorLegsTest, StreamedKeysKeepTheBestLiveKeyOfTheQueryModel) {
  env_.set("ORV_MEMORY_VECTOR_CACHE", "0");
  add({.id = "a", .vec = {1, 0}});
  add({.id = "dup", .vec = {1, 0}, .invalid_class = "duplicate"});
  add({.id = "gone", .vec = {1, 0}, .invalid_class = "contradicted"});
  add({.id = "arch", .vec = {1, 0}, .archived = 1});
  add({.id = "wide", .vec = {1, 0}});
  add_key("k1", "a", {0, 1}, "worse");
  add_key("k2", "a", {1, 1}, "first best");
  // Twice the vector of k2 and so the same cosine, 0.7071; the key read first is expected to stay.
  add_key("k3", "a", {2, 2}, "same cosine later");
  add_key("k4", "a", {1, 0}, "a card", "card");
  add_key("k5", "a", {1, 0}, "other model", "question", "other");
  add_key("k6", "dup", {1, 0}, "dup key");
  add_key("k7", "gone", {1, 0}, "gone key");
  add_key("k8", "arch", {1, 0}, "archived key");
  add_key("k9", "wide", {1, 0, 0}, "wide key");
  // Without a vector it is passed over, while k9 of the wrong width enters with score 0.
  add_key("k10", "wide", {}, "empty key");

  auto keys = key_vector_leg(conn_, query({1, 0}), false);
  // The three are "a", "dup" and "wide"; "gone" is invalidated for good and "arch" waits for the
  // archived search below.
  EXPECT_EQ(keys.size(), 3u);
  ASSERT_TRUE(keys.contains("a"));
  EXPECT_EQ(keys.at("a").text, "first best");
  EXPECT_DOUBLE_EQ(keys.at("a").score, 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(keys.at("dup").score, 1.0);
  ASSERT_TRUE(keys.contains("wide"));
  EXPECT_EQ(keys.at("wide").score, 0.0);
  EXPECT_EQ(keys.at("wide").text, "wide key");

  EXPECT_TRUE(key_vector_leg(conn_, query({1, 0}), true).contains("arch"));
}

}  // namespace
}  // namespace orv::memory::search
