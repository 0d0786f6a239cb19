/*
 * Checks vector caching from stored blobs to ranked hits. The fixture tests write rows into a
 * temporary memory.db, let refresh or a scan load them into pools, and then read the snapshot or
 * the hits. Their shared cache takes its time from now_, which moves only when a test adds to it,
 * so age limits can be hit exactly. The scoring and ranking tests need no database: they build a
 * pool or a candidate list by hand and compare the results bit by bit or against a full sort.
 * Environment settings are changed through ScopedEnv objects, whose scope bounds each change.
 */
#include "memory/vector_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "db/database.h"
#include "memory/query_gates.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"

namespace orv::memory {
namespace {

using sqlite::Connection;
using namespace std::chrono_literals;

constexpr std::string_view kMiniLm = "sentence-transformers/all-MiniLM-L6-v2";
constexpr std::string_view kBge = "BAAI/bge-small-en-v1.5";

using orv::testing::ScopedEnv;

// Writes each float lowest byte first, the layout decode_blob_into reads back: 1.0f is 0x3f800000
// and becomes 00 00 80 3f.
std::vector<std::byte> blob_of(std::span<const float> values) {
  std::vector<std::byte> out;
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::byte>((bits >> s) & 0xffu));
  }
  return out;
}

std::string fmt_id(std::size_t i) { return "c" + std::to_string(i); }

// A unit-ish vector of `dim` values pointing mostly along axis `axis`.
std::vector<float> along(std::size_t axis, std::size_t dim = 4, float rest = 0.0f) {
  // With rest at 0, vectors on different axes have cosine 0 and those on the same axis cosine 1,
  // so tests can name the winner in advance.
  std::vector<float> v(dim, rest);
  // The axis wraps at the width, so a running row number can be passed: axis 2999 at width 4 lands
  // on 3.
  v[axis % dim] = 1.0f;
  return v;
}

// A memory.db with the memory schema in a temporary folder, a fake
// monotonic clock, and a cache of its own.
class VectorCacheTest : public orv::testing::MemoryConnTest {
 protected:
  // A failed ASSERT_TRUE leaves only this helper. The test is marked as failed, but its body runs
  // on with whatever state the tables have.
  void sql(std::string_view text) {
    auto r = conn_.execute_batch(text);
    ASSERT_TRUE(r) << r.error().chain() << "\n" << text;
  }
  // Not part of the fixture's setup, because one test needs a database in which this table does
  // not exist yet.
  void create_keys() {
    sql("CREATE TABLE memory_chunk_keys (id TEXT PRIMARY KEY, chunk_id TEXT NOT NULL, model TEXT NOT NULL, "
        "kind TEXT NOT NULL DEFAULT 'question', text TEXT NOT NULL, embedding BLOB NOT NULL)");
  }
  // Writing an id that already exists deletes its row and inserts a new one, so the rewritten row
  // moves to the end of the rowid order. The refresh tests depend on that.
  void chunk(std::string_view id, std::span<const float> v, std::string_view model = kMiniLm) {
    const auto b = blob_of(v);
    auto r = conn_.execute("INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)",
                           id, std::span<const std::byte>(b), model);
    ASSERT_TRUE(r) << r.error().chain();
  }
  void key(std::string_view id, std::string_view chunk_id, std::string_view text, std::span<const float> v,
           std::string_view model = kMiniLm, std::string_view kind = "question") {
    const auto b = blob_of(v);
    auto r = conn_.execute(
        "INSERT OR REPLACE INTO memory_chunk_keys (id, chunk_id, model, kind, text, embedding) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, chunk_id, model, kind, text, std::span<const std::byte>(b));
    ASSERT_TRUE(r) << r.error().chain();
  }

  std::vector<std::string> chunk_ids() {
    auto s = cache_.snapshot();
    // The marker keeps a cache that has published nothing distinct from one whose pool is empty.
    return s ? s->chunk_ids : std::vector<std::string>{"<absent>"};
  }
  // An absent scan and a scan without hits both give an empty list, so tests check that the scan
  // exists first.
  std::vector<std::string> hit_ids(const std::optional<ChunkScan>& scan) {
    std::vector<std::string> ids;
    if (scan)
      for (const auto& h : scan->hits) ids.push_back(h.chunk_id);
    return ids;
  }

  // The clock lambda of cache_ reads this member, so it is declared first and is initialised
  // before the cache.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  VectorCache cache_{[this] { return now_; }};
  // These three clear the settings for the length of a test, so values from the surrounding
  // environment cannot change the results.
  ScopedEnv on_{"ORV_MEMORY_VECTOR_CACHE", nullptr};
  ScopedEnv cap_{"ORV_MEMORY_VECTOR_CACHE_MAX_MB", nullptr};
  ScopedEnv threads_{"ORV_MEMORY_SCAN_THREADS", nullptr};
};

TEST_F(VectorCacheTest, RefreshAppendsWhatGrewAndReloadsEverythingElse) {
  create_keys();
  for (std::string_view id : {"a", "b", "c"}) chunk(id, along(0));
  // The loop below reads loaded_at through snapshot() without a check, so a first load must have
  // published pools.
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  ASSERT_EQ(chunk_ids(), (std::vector<std::string>{"a", "b", "c"}));

  // Each step changes the tables (and maybe the clock), refreshes, and says
  // what the pool holds and whether the load was a full one (a full load
  // stamps a new load instant).
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> ids;
    bool full;
  };
  // The steps run on one database and build on each other, so their order matters. The id order
  // also tells the two kinds of load apart: an incremental one replaces "a" in its old slot and
  // leaves a, b, c, d, while a full one follows the rowids and puts the rewritten "a" behind "d".
  // The last full load before the two age steps is the one for the deleted key. With the 1 ms each
  // step adds, the pools are then 899.001 s and 900.002 s old, on either side of the limit of 900.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, {"a", "b", "c"}, false},
      {"an appended row", [&] { chunk("d", along(1)); }, {"a", "b", "c", "d"}, false},
      {"a key appended", [&] { key("k1", "a", "what?", along(0)); }, {"a", "b", "c", "d"}, false},
      // A row rewritten below the watermark takes a new rowid and becomes the
      // watermark; its old entry is replaced, not doubled.
      {"a rewritten below the top", [&] { chunk("a", along(2)); }, {"a", "b", "c", "d"}, false},
      // A model swap writes the row anew for the other model: its vector of
      // this model is gone, and so is its entry.
      {"a row rewritten for another model", [&] { chunk("b", along(1), kBge); }, {"c", "d", "a"}, true},
      {"a deleted row", [&] { sql("DELETE FROM memory_embeddings WHERE chunk_id = 'b'"); }, {"c", "d", "a"}, true},
      // Same count, higher rowid: the id at the old watermark is gone.
      {"the watermark row replaced", [&] { chunk("a", along(3)); }, {"c", "d", "a"}, true},
      {"a deleted key", [&] { sql("DELETE FROM memory_chunk_keys"); }, {"c", "d", "a"}, true},
      {"899 seconds on", [&] { now_ += 899s; }, {"c", "d", "a"}, false},
      {"900 seconds on", [&] { now_ += 1s; }, {"c", "d", "a"}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const auto before = cache_.snapshot()->loaded_at;
    // Without this tick a full load could stamp the same instant as the one before it and would
    // pass for no reload.
    now_ += 1ms;
    s.change();
    ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
    EXPECT_EQ(chunk_ids(), s.ids);
    EXPECT_EQ(cache_.snapshot()->loaded_at != before, s.full);
  }
  // The rewritten vector is the one held: "a" now points along axis 3.
  auto scan = cache_.scan_chunk_vectors(conn_, kMiniLm, along(3), 1, nullptr);
  ASSERT_TRUE(scan);
  EXPECT_EQ(hit_ids(scan), (std::vector<std::string>{"a"}));
  EXPECT_DOUBLE_EQ(scan->hits[0].score, 1.0);

  // The daemon's shorter age reloads what a scan would still use.
  now_ += 800s;
  // The pools are now exactly 800 s old, which is under the limit of 900 and over that of 780.
  const auto before = cache_.snapshot()->loaded_at;
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  EXPECT_EQ(cache_.snapshot()->loaded_at, before);
  ASSERT_TRUE(cache_.refresh(conn_, 780, kMiniLm));
  EXPECT_NE(cache_.snapshot()->loaded_at, before);
}

// Rewrites one chunk and one key in the same refresh that appends new ones, and checks that each
// old entry is overwritten where it stands, together with its text and vector.
TEST_F(VectorCacheTest, IncrementalLoadKeepsRewrittenVectorsSingleAndCurrent) {
  create_keys();
  chunk("a", along(0));
  chunk("b", along(1));
  key("k1", "a", "first?", along(0));
  key("k2", "a", "second?", along(1));
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  // Rewrite "a" and "k1" (new rowids), and add one more row of each.
  chunk("a", along(2));
  chunk("c", along(3));
  key("k1", "a", "first, again?", along(2));
  key("k3", "c", "third?", along(3));
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  auto s = cache_.snapshot();
  // "a" now has a higher rowid than "b", so a full load would give b, a, c. The order a, b, c
  // shows that the old slot was reused; the keys show the same with k1 and k2.
  EXPECT_EQ(s->chunk_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s->key_chunk_ids, (std::vector<std::string>{"a", "a", "c"}));
  EXPECT_EQ(s->key_texts, (std::vector<std::string>{"first, again?", "second?", "third?"}));
  // Only the rewritten "a" points along axis 2. Its old vector would score 0 here, like those of
  // "b" and "c".
  auto hits = cache_.scan_chunk_vectors(conn_, kMiniLm, along(2), 1, nullptr);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hit_ids(hits), (std::vector<std::string>{"a"}));
  EXPECT_DOUBLE_EQ(hits->hits[0].score, 1.0);
}

TEST_F(VectorCacheTest, VectorsOfTwoModelsNeverMeet) {
  // Both models are 384 wide; the query's model decides what is scored.
  create_keys();
  std::mt19937 rng(7);
  std::normal_distribution<float> n;
  std::vector<float> q(384);
  for (auto& v : q) v = n(rng);
  for (int i = 0; i < 6; ++i) {
    std::vector<float> v = q;
    // The noise grows with i: row 0 is the query itself, and the cosine falls from about 0.995 at
    // i = 1 to about 0.894 at i = 5. That is why the expected hits come out in the order of their
    // numbers.
    for (auto& x : v) x += 0.1f * static_cast<float>(i) * n(rng);
    chunk("mini" + std::to_string(i), v, kMiniLm);
    chunk("bge" + std::to_string(i), v, kBge);
    key("kmini" + std::to_string(i), "mini" + std::to_string(i), "m?", v, kMiniLm);
    key("kbge" + std::to_string(i), "bge" + std::to_string(i), "b?", v, kBge);
  }
  // Going to the second model and back makes the cache change its pools in both directions, so
  // entries left over from the model before would show up in the ids.
  for (std::string_view model : {kBge, kMiniLm, kBge}) {
    SCOPED_TRACE(model);
    const std::string prefix = model == kBge ? "bge" : "mini";
    auto keys = cache_.scan_key_vectors(conn_, model, q);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), 6u);
    for (const auto& [id, match] : *keys) EXPECT_TRUE(id.starts_with(prefix)) << id;
    // Each key carries the same vector as its chunk, so passing the key matches must not disturb
    // the order of the chunks.
    auto scan = cache_.scan_chunk_vectors(conn_, model, q, 100, &*keys);
    ASSERT_TRUE(scan);
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) expected.push_back(prefix + std::to_string(i));
    EXPECT_EQ(hit_ids(scan), expected);
    EXPECT_EQ(cache_.snapshot()->model, model);
  }
  // A model without rows gives no scan at all, not a scan with an empty hit list.
  EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, "some/other-model", q, 10, nullptr));
}

TEST_F(VectorCacheTest, AnotherFileNeverReusesOrExtendsThePools) {
  // The second file holds the first file's rows and grew past them, the
  // shape an append would take: it must still be read whole.
  chunk("c0", along(0));
  chunk("c1", along(1));
  ASSERT_TRUE(cache_.scan_chunk_vectors(conn_, kMiniLm, along(0), 10, nullptr));

  auto other = Connection::open((dir_.path() / "other.db").string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(other) << other.error().chain();
  ASSERT_TRUE(db::apply_memory_schema(*other));
  for (std::size_t i = 0; i < 3; ++i) {
    // c0 and c2 both point along axis 2 here, c1 along axis 1. Loaded whole, c0 and c2 tie for the
    // query and the id puts c0 first. Had the old pools only been extended by c2, c0 would still
    // hold its axis 0 vector from the first file, and c2 would win.
    const auto b = blob_of(along(i == 0 ? 2 : i));
    ASSERT_TRUE(other->execute("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)",
                               fmt_id(i), std::span<const std::byte>(b), kMiniLm));
  }
  auto scan = cache_.scan_chunk_vectors(*other, kMiniLm, along(2), 1, nullptr);
  ASSERT_TRUE(scan);
  // In the other file c0 points along axis 2; the first file's c0 does not.
  EXPECT_EQ(hit_ids(scan), (std::vector<std::string>{"c0"}));
  EXPECT_EQ(chunk_ids(), (std::vector<std::string>{"c0", "c1", "c2"}));
  EXPECT_NEAR(scan->hits[0].score, 1.0, 1e-3);
}

TEST_F(VectorCacheTest, SwitchesAndTheMemoryCap) {
  chunk("a", along(0));
  {
    // Switched off, the cache neither loads nor answers scans, and no snapshot is published.
    ScopedEnv off("ORV_MEMORY_VECTOR_CACHE", "0");
    EXPECT_FALSE(cache_.refresh(conn_, 900, kMiniLm));
    EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, kMiniLm, along(0), 5, nullptr));
    EXPECT_FALSE(cache_.snapshot());
  }
  // The switch is not read as a number or a boolean: "00" and "false" both leave the cache on.
  for (const char* on : {"00", "false"}) {
    ScopedEnv still_on("ORV_MEMORY_VECTOR_CACHE", on);
    EXPECT_TRUE(cache_.refresh(conn_, 900, kMiniLm)) << on;
  }

  // A cache of its own, because going over the cap disables the object for good and cache_ has to
  // stay usable.
  VectorCache capped;
  // Under a cap of 0 the single row written above is already too much.
  ScopedEnv cap("ORV_MEMORY_VECTOR_CACHE_MAX_MB", "0");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(capped.refresh(conn_, 900, kMiniLm));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vector-cache] pools exceed ORV_MEMORY_VECTOR_CACHE_MAX_MB — falling back to streaming search "
            "(raise the cap to re-enable)\n");
  EXPECT_TRUE(capped.disabled());
  // Final for the cache, even with the cap lifted.
  ScopedEnv lifted("ORV_MEMORY_VECTOR_CACHE_MAX_MB", "100");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(capped.refresh(conn_, 900, kMiniLm));
  // The second refusal prints nothing, so the notice is not repeated at every refresh of a
  // disabled cache.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Empty pools do not go over a cap of 0, so the refresh succeeds. With nothing pooled, both scans
// still report no result instead of an empty one, which a caller could mistake for a search that
// found nothing.
TEST_F(VectorCacheTest, EmptyTablesLoadUnderAZeroCapButAreNotReady) {
  ScopedEnv cap("ORV_MEMORY_VECTOR_CACHE_MAX_MB", "0");
  EXPECT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  EXPECT_FALSE(cache_.is_ready());
  EXPECT_FALSE(cache_.scan_key_vectors(conn_, kMiniLm, along(0)));
  EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, kMiniLm, along(0), 3, nullptr));
}

// The fallback of 805306368 bytes is 768 MiB, and "5" gives 5 * 1048576 = 5242880. Blanks around
// the number, a minus sign and a value too large for the type all lead to the fallback, while a
// leading plus is accepted and "0" is a real cap of zero.
TEST(VectorCacheMaxBytes, ReadsTheCapInMebibytes) {
  const struct {
    const char* value;
    std::uint64_t bytes;
  } cases[] = {
      {nullptr, 805306368}, {"", 805306368}, {"abc", 805306368}, {"-5", 805306368}, {" 5", 805306368},
      {"5 ", 805306368},    {"+5", 5242880}, {"5", 5242880},     {"0", 0},          {"99999999999999999999", 805306368},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    ScopedEnv cap("ORV_MEMORY_VECTOR_CACHE_MAX_MB", c.value);
    EXPECT_EQ(VectorCache::max_bytes(), c.bytes);
  }
}

TEST_F(VectorCacheTest, WithoutTheKeyTableTheKeyPoolIsEmptyUntilItArrives) {
  chunk("a", along(0));
  auto keys = cache_.scan_key_vectors(conn_, kMiniLm, along(0));
  // With a chunk pooled, a missing key table counts as one without rows: the scan is present and
  // empty.
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
  // The clock does not move here, so the next scan has to notice the new table by itself and not
  // through the age of the pools.
  create_keys();
  key("k1", "a", "what?", along(0));
  key("k2", "a", "a card", along(0), kMiniLm, "card");
  keys = cache_.scan_key_vectors(conn_, kMiniLm, along(0));
  ASSERT_TRUE(keys);
  // Both keys belong to chunk "a" and the map has one entry per chunk, so the size is 1; the text
  // comes from k1.
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ(keys->at("a").text, "what?");
}

// Four rows of different sizes go in, and only the two that decode to 384 values are pooled.
TEST_F(VectorCacheTest, RowsOfAnotherWidthOrEmptyAreLeftOut) {
  std::vector<float> v384 = along(0, 384);
  // 384 floats take 1536 bytes; the two bytes added next do not make up a further float.
  auto bytes = blob_of(v384);
  bytes.push_back(std::byte{1});
  bytes.push_back(std::byte{2});  // 1538 bytes: trailing ones ignored
  ASSERT_TRUE(conn_.execute("INSERT INTO memory_embeddings VALUES ('wide', ?1, ?2)",
                            std::span<const std::byte>(bytes), kMiniLm));
  // Two bytes decode to no float at all, so this row has no vector to pool.
  ASSERT_TRUE(conn_.execute("INSERT INTO memory_embeddings VALUES ('tiny', x'0102', ?1)", kMiniLm));
  chunk("wider", along(0, 768));
  chunk("also384", along(1, 384));
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  EXPECT_EQ(cache_.snapshot()->dim, 384u);
  EXPECT_EQ(chunk_ids(), (std::vector<std::string>{"wide", "also384"}));
  // A query of another width is not cut to fit.
  EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, kMiniLm, along(0, 768), 5, nullptr));
  EXPECT_FALSE(cache_.scan_key_vectors(conn_, kMiniLm, along(0, 768)));
}

TEST_F(VectorCacheTest, AnUnreadableRowFailsTheLoadAndKeepsThePools) {
  // The axis wraps at 4, so the rows share four directions; this test looks only at ids and
  // counts.
  for (int i = 0; i < 3000; ++i) chunk("c" + std::to_string(i), along(static_cast<std::size_t>(i)));
  ASSERT_TRUE(cache_.refresh(conn_, 900, kMiniLm));
  chunk("new1", along(0));
  // The text value sits between two good rows. A load that wrote straight into the live pools
  // would already have added "new1" when it fails here, so the count of 3000 below shows that
  // nothing half-read is published.
  sql("INSERT INTO memory_embeddings VALUES ('bad', 'not a blob', 'sentence-transformers/all-MiniLM-L6-v2')");
  chunk("new2", along(0));
  EXPECT_TRUE(cache_.refresh(conn_, 900, kMiniLm));  // the old pools stay usable
  EXPECT_EQ(chunk_ids().size(), 3000u);
  EXPECT_EQ(chunk_ids().back(), "c2999");

  auto st = conn_.prepare("SELECT chunk_id, embedding FROM memory_embeddings ORDER BY rowid");
  ASSERT_TRUE(st);
  // The 3001 rows in front of the bad one are read without trouble, yet the collector returns only
  // the error.
  auto rows = vector_cache::collect_chunk_rows(*st);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "Invalid column type Text at index: 1, name: embedding");
}

// Holds the first load open on another thread and checks that calls made meanwhile return without
// waiting for it.
TEST_F(VectorCacheTest, ARefreshDuringAColdLoadAnswersAtOnce) {
  chunk("a", along(0));
  // entered tells the test that the load has begun, and release lets it go on. The hook may run
  // only once, because setting a promise a second time throws, so the calls below must not start a
  // load of their own.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  cache_.on_load_start([&] {
    entered.set_value();
    released.wait();
  });
  // The loader opens its own connection, since the test thread goes on using conn_ while the load
  // is held.
  auto loader = std::async(std::launch::async, [&] {
    auto c = Connection::open((dir_.path() / "memory.db").string(), sqlite::kReadWrite);
    return c && cache_.refresh(*c, 900, kMiniLm);
  });
  entered.get_future().wait();
  EXPECT_TRUE(cache_.is_loading());
  // The search's cold-start gate sees the first load running with nothing pooled.
  EXPECT_TRUE(search::vector_cache_mode(search::probe_of(cache_)));
  const auto t0 = std::chrono::steady_clock::now();
  // No pools exist yet, so the refresh reports failure instead of waiting. If it did wait for the
  // loader it would never return, because release is set only further down; the 2 s limit catches
  // a wait that gives up after a while.
  EXPECT_FALSE(cache_.refresh(conn_, 900, kMiniLm));
  EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, kMiniLm, along(0), 1, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // This must come before loader.get(), which would otherwise wait for a thread that is itself
  // waiting for release.
  release.set_value();
  EXPECT_TRUE(loader.get());
  EXPECT_FALSE(cache_.is_loading());
  EXPECT_TRUE(cache_.is_ready());
  EXPECT_EQ(cache_.pooled_vectors(), 1u);
  EXPECT_FALSE(search::vector_cache_mode(search::probe_of(cache_)));
}

TEST_F(VectorCacheTest, SlowLoadsAreReportedWithTheirTotals) {
  create_keys();
  for (std::string_view id : {"a", "b", "c"}) chunk(id, along(0, 384));
  key("k", "a", "q?", along(0, 384));
  struct Case {
    // How far the clock moves at each reading. With two readings per load it is also the load time
    // that gets measured.
    std::chrono::milliseconds step;
    std::string line;
  };
  const Case cases[] = {
      {100ms, ""},
      {150ms,
       "[vector-cache] 3 chunk + 1 key vectors loaded in 150ms (0MB) — lock-free load, swap only under the write "
       "lock\n"},
  };
  for (const Case& c : cases) {
    // A cold cache reads its clock once as the load starts and once as it ends.
    auto t = std::chrono::steady_clock::time_point{};
    // A new cache for each case keeps the load cold, and the clock advances by itself whenever it
    // is read. The report appears at 150 ms and not at 100 ms. Its 0MB is rounded: four vectors of
    // 384 two-byte values take 3072 bytes.
    VectorCache cache([&] { return t += c.step; });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.refresh(conn_, 900, kMiniLm));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST_F(VectorCacheTest, ScansScoreClampAndOrder) {
  create_keys();
  // Both components of the tie vectors are this value, which gives length 1 and a cosine of about
  // 0.707 with the query.
  const float s = std::sqrt(0.5f);
  // Pool order is not id order: ties must still come out by chunk id.
  chunk("tie-b", std::vector<float>{s, s, 0, 0});
  chunk("same", std::vector<float>{1, 0, 0, 0});
  chunk("tie-a", std::vector<float>{s, s, 0, 0});
  chunk("zero", std::vector<float>{0, 0, 0, 0});
  chunk("opposite", std::vector<float>{-1, 0, 0, 0});
  const std::vector<float> q = {1, 0, 0, 0};

  auto all = cache_.scan_chunk_vectors(conn_, kMiniLm, q, 50, nullptr);
  ASSERT_TRUE(all);
  // "opposite" is clamped from -1 to 0 and so ties with "zero"; the id then decides, as it does
  // for the two tie rows.
  EXPECT_EQ(hit_ids(all), (std::vector<std::string>{"same", "tie-a", "tie-b", "opposite", "zero"}));
  EXPECT_EQ(all->hits[0].score, 1.0);
  EXPECT_EQ(all->hits[1].score, all->hits[2].score);
  EXPECT_EQ(all->hits[3].score, 0.0);  // clamped, not negative
  EXPECT_EQ(all->hits[4].score, 0.0);  // norm 0, not NaN
  EXPECT_EQ(all->hits[0].vector, (std::vector<float>{1, 0, 0, 0}));

  // The cut falls inside a tie. Pool order would keep "tie-b", which was written first, but the
  // ranking has to keep "tie-a".
  auto two = cache_.scan_chunk_vectors(conn_, kMiniLm, q, 2, nullptr);
  ASSERT_TRUE(two);
  EXPECT_EQ(hit_ids(two), (std::vector<std::string>{"same", "tie-a"}));
  // A limit of 0 is a valid request and gives a scan without hits, whereas the query of the wrong
  // width below gives no scan.
  auto none = cache_.scan_chunk_vectors(conn_, kMiniLm, q, 0, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->hits.empty());
  EXPECT_FALSE(cache_.scan_chunk_vectors(conn_, kMiniLm, std::vector<float>{1, 0, 0}, 5, nullptr));
}

// Checks that a chunk takes the score of its best key only when that beats its own, and that the
// score it had before stays available.
TEST_F(VectorCacheTest, KeysLiftChunksAndTheFirstBestKeyWins) {
  create_keys();
  // Angles from axis 0 give the cosines wanted against a query along it.
  const auto at = [](double cosine) {
    // The second component makes the length 1, so the first one is the cosine itself: at(0.83) is
    // about (0.83, 0.558, 0, 0).
    return std::vector<float>{static_cast<float>(cosine), static_cast<float>(std::sqrt(1 - cosine * cosine)), 0, 0};
  };
  chunk("low", at(0.40));
  chunk("high", at(0.90));
  key("k1", "low", "weak", at(0.71));
  key("k2", "low", "strong first", at(0.83));
  // The same vector as k2, so the scores are exactly equal and the earlier key has to be the one
  // kept.
  key("k3", "low", "strong second", at(0.83));
  key("k4", "high", "lesser", at(0.83));
  const std::vector<float> q = {1, 0, 0, 0};

  auto keys = cache_.scan_key_vectors(conn_, kMiniLm, q);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ(keys->at("low").text, "strong first");
  // The tolerance allows for the rounding of the stored values to half precision.
  EXPECT_NEAR(keys->at("low").score, 0.83, 1e-3);

  auto scan = cache_.scan_chunk_vectors(conn_, kMiniLm, q, 10, &*keys);
  ASSERT_TRUE(scan);
  // "low" rises from 0.40 to 0.83 through its key and still stays behind "high", whose own 0.90
  // beats its key's 0.83.
  EXPECT_EQ(hit_ids(scan), (std::vector<std::string>{"high", "low"}));
  EXPECT_NEAR(scan->hits[0].score, 0.90, 1e-3);
  EXPECT_EQ(scan->hits[1].score, keys->at("low").score);
  // raw_scores lists only chunks whose score was replaced by a key's, so "high" does not appear in
  // it.
  ASSERT_EQ(scan->raw_scores.size(), 1u);
  EXPECT_NEAR(scan->raw_scores.at("low"), 0.40, 1e-3);
}

// A pool built directly, for the scoring tests.
VectorPool random_pool(std::size_t entries, std::size_t dim, unsigned seed) {
  VectorPool pool;
  std::mt19937 rng(seed);
  std::normal_distribution<float> n;
  std::vector<float> v(dim);
  for (std::size_t i = 0; i < entries; ++i) {
    for (auto& x : v) x = n(rng);
    pool.ids.push_back("c" + std::to_string(i));
    // push stores the entry and returns its norm. ids and norms must grow together with the
    // vectors, because one index addresses all three.
    pool.norms.push_back(pool.push(v));
  }
  return pool;
}

TEST(VectorCacheScoring, SixteenThreadsGiveTheBitsOfOne) {
  // 40000 entries are needed for this: below 32768 the scan uses one thread whatever the setting
  // says.
  const VectorPool pool = random_pool(40000, 384, 11);
  std::vector<float> q(384);
  std::mt19937 rng(3);
  std::normal_distribution<float> n;
  for (auto& x : q) x = n(rng);
  double sum = 0;
  // Summed in double and narrowed only at the end, since the scoring call takes the norm of the
  // query as a float.
  for (float x : q) sum += static_cast<double>(x) * x;
  const auto qn = static_cast<float>(std::sqrt(sum));

  std::vector<double> one, sixteen;
  {
    ScopedEnv t("ORV_MEMORY_SCAN_THREADS", "1");
    one = *VectorCache::score_pool(pool, 384, q, qn);
  }
  {
    ScopedEnv t("ORV_MEMORY_SCAN_THREADS", "16");
    // Without this check the test could pass by comparing two single-threaded runs.
    ASSERT_EQ(VectorCache::scan_thread_count(40000), 16u);
    sixteen = *VectorCache::score_pool(pool, 384, q, qn);
  }
  ASSERT_EQ(one.size(), 40000u);
  // The comparison is on bits because == treats 0.0 and -0.0 as equal and would miss that
  // difference.
  for (std::size_t i = 0; i < one.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(one[i]), std::bit_cast<std::uint64_t>(sixteen[i])) << i;
  // The same order, too, and the scores are real cosines.
  EXPECT_GT(*std::max_element(one.begin(), one.end()), 0.0);
  EXPECT_LE(*std::max_element(one.begin(), one.end()), 1.0);
}

TEST(VectorCacheScoring, SimdDotGivesThePortableBits) {
  if (!vector_cache::has_simd_dot()) GTEST_SKIP() << "this CPU has no AVX2 with FMA and F16C";
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> any_half(0, 0xffff);
  std::normal_distribution<float> n;
  // Widths around the eight-lane step; entries of random finite patterns
  // (subnormals, huge values and zeros among them) and queries over
  // several magnitudes, so that rounding differences would show.
  for (std::size_t dim : {1u, 7u, 8u, 13u, 384u, 768u}) {
    SCOPED_TRACE(dim);
    std::vector<float> scratch(dim);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<std::uint16_t> entry(dim);
      for (auto& h : entry) {
        // A half with all exponent bits set is an infinity or a NaN, so such patterns are drawn
        // again.
        do h = static_cast<std::uint16_t>(any_half(rng));
        while ((h & 0x7c00u) == 0x7c00u);
      }
      std::vector<float> q(dim);
      std::vector<double> wide(dim);
      for (std::size_t j = 0; j < dim; ++j) {
        // The exponent runs from -20 to 19, which mixes very small and very large terms in one
        // sum.
        q[j] = n(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 40) - 20);
        // dot_simd takes the query already widened to double. Every float converts exactly, so
        // both routines start from equal values.
        wide[j] = q[j];
      }
      const double a = vector_cache::dot_portable(entry.data(), q.data(), dim, scratch.data());
      const double b = vector_cache::dot_simd(entry.data(), wide.data(), dim);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << trial;
    }
  }
}

TEST(VectorCacheScoring, ThreadCountAndRuns) {
  // Half the hardware threads, held between 1 and 4: sixteen give 4, two give 1, and an unknown
  // count, reported as 0, gives 1.
  const std::size_t automatic =
      std::thread::hardware_concurrency() == 0
          ? 1
          : std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency() / 2, 4));
  // Work is split from 32768 entries on, and a request for 64 threads is cut to 16. Unlike the
  // memory cap, this setting tolerates blanks around the number. "0" and text that is no number
  // fall back to the automatic count.
  const struct {
    const char* value;
    std::size_t entries;
    std::size_t threads;
  } cases[] = {
      {"8", 32767, 1},    {"8", 32768, 8},      {"64", 40000, 16}, {" 6 ", 40000, 6}, {"+3", 40000, 3},
      {"0", 40000, automatic}, {"x", 40000, automatic}, {nullptr, 40000, automatic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    ScopedEnv t("ORV_MEMORY_SCAN_THREADS", c.value);
    EXPECT_EQ(VectorCache::scan_thread_count(c.entries), c.threads);
  }

  // 32769 slots over four threads round up to a run of 8193, which leaves 32769 - 3 * 8193 = 8190
  // for the last. An empty list of runs selects the other check below: sixteen slices of 2500.
  const struct {
    std::size_t slots, run;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
  } fans[] = {
      {32768, 8192, {{0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192}}},
      {32769, 8193, {{0, 8193}, {8193, 8193}, {16386, 8193}, {24579, 8190}}},
      {40000, 2500, {}},
  };
  for (const auto& f : fans) {
    SCOPED_TRACE(f.slots);
    // The routine writes its start offset, which is never negative, so a -1 left at the end marks
    // a slot no thread has reached.
    std::vector<double> scores(f.slots, -1.0);
    std::mutex mu;
    std::set<std::pair<std::size_t, std::size_t>> seen;
    ASSERT_TRUE(vector_cache::fan_out_scoring(scores, f.run, [&](std::size_t start, std::span<double> out) {
      for (double& s : out) s = static_cast<double>(start);
      // The set is shared by all threads and needs the lock; the slots of out belong to one thread
      // each and do not.
      std::lock_guard lock(mu);
      seen.insert({start, out.size()});
    }));
    if (!f.runs.empty()) {
      // The set keeps its pairs ordered by start, so the order in which the threads finish does
      // not matter.
      EXPECT_EQ(std::vector(seen.begin(), seen.end()), f.runs);
    } else {
      EXPECT_EQ(seen.size(), 16u);
      for (const auto& [start, len] : seen) EXPECT_EQ(len, 2500u) << start;
    }
    EXPECT_EQ(std::count(scores.begin(), scores.end(), -1.0), 0);
  }
}

TEST(VectorCacheRanking, CandidateOrder) {
  const std::vector<std::string> ids = {"a1", "a2", "ab", "abc", "z"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using vector_cache::Candidate;
  // Each candidate is an index into ids followed by its score, so {4, 0.9} is "z" at 0.9. The NaN
  // rows show why the order can run in a circle: "z" at 0.9 beats "a1" at 0.1 by score, "a1" comes
  // before "ab" at NaN by id, and "ab" comes before "z" by id.
  const struct {
    Candidate a, b;
    bool before;
  } cases[] = {
      {{4, 0.9}, {0, 0.8}, true},   // higher score first
      {{0, 0.5}, {1, 0.5}, true},   // tie: "a1" before "a2"
      {{1, 0.5}, {0, 0.5}, false},
      {{2, 0.5}, {3, 0.5}, true},   // a proper prefix first
      {{3, 0.5}, {2, 0.5}, false},
      {{0, nan}, {4, 0.9}, true},   // NaN: by id alone
      {{4, 0.9}, {0, nan}, false},
      {{0, nan}, {1, nan}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ids[c.a.index] << " vs " << ids[c.b.index]);
    EXPECT_EQ(vector_cache::comes_before(c.a, c.b, ids), c.before);
  }
}

TEST(VectorCacheRanking, SelectionThenSortEqualsAFullSort) {
  std::mt19937 rng(5);
  std::vector<std::string> ids;
  // As text "c10" sorts before "c2", so the order by id differs from the order by index, and a tie
  // settled by index would be noticed.
  for (int i = 0; i < 200; ++i) ids.push_back("c" + std::to_string(i));
  const auto before = [&](const vector_cache::Candidate& a, const vector_cache::Candidate& b) {
    return vector_cache::comes_before(a, b, ids);
  };
  // Up to 21 entries the sorted front never exceeds 20, which stays with the insertion sort; 200
  // entries reach the stable_sort branch as well.
  for (std::size_t m : {2u, 3u, 21u, 200u}) {
    std::vector<vector_cache::Candidate> list;
    // Few distinct scores, so ties are everywhere.
    for (std::size_t i = 0; i < m; ++i) list.push_back({i, static_cast<double>(rng() % 5) / 4});
    std::shuffle(list.begin(), list.end(), rng);
    // The ids are all different and no score is NaN, so exactly one full order exists and the
    // results can be compared by index.
    auto sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), before);
    for (std::size_t k = 1; k < m; ++k) {
      SCOPED_TRACE(::testing::Message() << "m " << m << " k " << k);
      auto work = list;
      vector_cache::select_top_k(work, k - 1, ids);
      EXPECT_EQ(work[k - 1].index, sorted[k - 1].index);
      // These two loops check the split around position k - 1: nothing in front of it ranks lower,
      // and nothing behind it ranks higher.
      for (std::size_t i = 0; i < k - 1; ++i) EXPECT_FALSE(before(work[k - 1], work[i]));
      for (std::size_t i = k; i < m; ++i) EXPECT_FALSE(before(work[i], work[k - 1]));
      // Only the front part is sorted. It matches the start of the full sort only if the selection
      // brought the right k entries there.
      vector_cache::sort_candidates(std::span(work).first(k), ids);
      for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(work[i].index, sorted[i].index) << i;
    }
  }
}

// Measures what storing half-precision values costs in ranking: the share of the true ten best
// that the cache still returns.
TEST_F(VectorCacheTest, HalfPrecisionTopTenOverlapsFloat32) {
  // Clustered vectors: 40 centres, 250 members each, queries near centres.
  constexpr std::size_t kDim = 384, kClusters = 40, kMembers = 250, kQueries = 50;
  std::mt19937 rng(20261219);
  std::normal_distribution<float> n;
  std::vector<std::vector<float>> centres(kClusters, std::vector<float>(kDim));
  for (auto& c : centres)
    for (auto& x : c) x = n(rng);
  std::vector<std::vector<float>> stored;
  // One transaction around the 10000 inserts, so that SQLite does not commit after every row.
  sql("BEGIN");
  for (std::size_t i = 0; i < kClusters * kMembers; ++i) {
    std::vector<float> v = centres[i % kClusters];
    for (auto& x : v) x += 0.6f * n(rng);
    chunk(fmt_id(i), v);
    stored.push_back(std::move(v));
  }
  sql("COMMIT");

  double overlap = 0;
  for (std::size_t qi = 0; qi < kQueries; ++qi) {
    std::vector<float> q = centres[qi % kClusters];
    for (auto& x : q) x += 0.6f * n(rng);
    // float32 reference: the plain cosine over the stored values.
    std::vector<std::pair<double, std::string>> exact;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      double dot = 0, a = 0, b = 0;
      for (std::size_t j = 0; j < kDim; ++j) {
        dot += static_cast<double>(stored[i][j]) * q[j];
        a += static_cast<double>(stored[i][j]) * stored[i][j];
        b += static_cast<double>(q[j]) * q[j];
      }
      // The cosine is negated so that an ascending sort puts the best first. Equal values then
      // compare by id, the same rule the cache uses.
      exact.push_back({-dot / std::sqrt(a * b), fmt_id(i)});
    }
    std::partial_sort(exact.begin(), exact.begin() + 10, exact.end());
    std::set<std::string> want;
    for (int i = 0; i < 10; ++i) want.insert(exact[i].second);
    // The first scan loads the pools itself; the later ones can reuse them, as neither the tables
    // nor the clock change.
    auto scan = cache_.scan_chunk_vectors(conn_, kMiniLm, q, 10, nullptr);
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->hits.size(), 10u);
    int common = 0;
    for (const auto& h : scan->hits) common += want.count(h.chunk_id) ? 1 : 0;
    overlap += common / 10.0;
  }
  // 50 queries with ten hits each make 500 places, of which about five may differ from the float32
  // reference.
  EXPECT_GE(overlap / kQueries, 0.99);
}

}  // namespace
}  // namespace orv::memory
