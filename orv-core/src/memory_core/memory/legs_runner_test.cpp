/*
 * Runs the parallel search legs against real SQLite files in a temporary directory and checks
 * hits, timings and stderr lines together. The fixture builds a small memory database with known
 * texts and two-dimensional vectors, and a helper packs the runner's inputs with a deadline that
 * starts at that moment. Slowness is produced by an exclusive transaction that makes the read
 * connections wait, so the tests depend on the rollback journal the files are set to. The last
 * test goes past the runner and calls the pooled keyword leg from several threads to count what
 * stays idle.
 */
#include "memory/legs_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

#include "db/database.h"
#include "memory/fts_leg.h"
#include "memory/key_fts_leg.h"
#include "memory/keygen.h"
#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory::search {
namespace {

using namespace std::chrono_literals;

// Holds three chunks whose cosines to the query {1, 0} are 1, 0.8 and 0, in the order c1, c2, c3.
// Two of them contain "cat", so the keyword leg finds 2 hits and the vector leg 3.
class LegsRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_VECTOR_CACHE", "0");  // the streaming leg: no process-wide cache state
    env_.set("DEBUG", nullptr);
    auto c = sqlite::Connection::open(path(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    conn_ = std::move(*c);
    // With a rollback journal an exclusive transaction shuts readers out. In WAL mode they would
    // read on, and the deadline test would have nothing slow to interrupt.
    ASSERT_TRUE(conn_.execute_batch("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF"));
    ASSERT_TRUE(db::apply_memory_schema(conn_));
    ASSERT_TRUE(keygen::ensure_key_tables(conn_));
    add("c1", "the cat sleeps on the sofa", {1, 0});
    add("c2", "the dog chases the cat", {0.8f, 0.6f});
    add("c3", "weather report for monday", {0, 1});
  }

  std::string path() const { return (dir_.path() / "memory.db").string(); }

  // Stores the vector as its raw floats, 4 bytes each. An ASSERT here ends just this helper, not
  // the test that called it.
  void add(const std::string& id, const std::string& text, const std::vector<float>& vec) {
    ASSERT_TRUE(conn_.execute("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1, 'n.md', ?2, 'h', 'm')",
                              id, text));
    std::vector<std::byte> b(vec.size() * 4);
    std::memcpy(b.data(), vec.data(), b.size());
    auto st = conn_.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'm')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, id));
    ASSERT_TRUE(st->bind(2, std::span<const std::byte>(b)));
    ASSERT_TRUE(st->step());
  }

  // Without channels no keyword input is set and `db_path` goes unused. The result points at
  // conn_, so it must not outlive the fixture.
  LegsInputs inputs(LegsChannels* channels, std::string db_path, std::chrono::milliseconds deadline = 700ms) {
    LegsInputs in;
    if (channels) in.keyword = KeywordThreadInputs{std::move(db_path), "cat", 20, false, std::nullopt};
    in.channels = channels;
    in.conn = &conn_;
    in.query = VectorQuery{query_, "m", nullptr};
    in.pool = 20;
    in.keyword_deadline = deadline;
    in.legs_start = std::chrono::steady_clock::now();
    return in;
  }

  // Keeps the order of the hits, so comparing two lists compares the ranking as well.
  static std::vector<std::string> ids(const std::vector<LegHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk_id);
    return out;
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  sqlite::Connection conn_;
  std::vector<float> query_ = {1, 0};
};

TEST_F(LegsRunnerTest, KeywordLegInTimeRunsBesideTheVectorLegs) {
  LegsChannels channels;
  SearchTimings t;
  ::testing::internal::CaptureStderr();
  LegsOutcome out = run_legs_parallel(inputs(&channels, path()), t);
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(out.keyword_hits.has_value());
  // The same leg run directly on the memory connection gives the expected list, so a pooled
  // connection must return the same hits in the same order.
  EXPECT_EQ(ids(*out.keyword_hits), ids(key_fts_leg(conn_, "cat", 20, false, std::nullopt)));
  EXPECT_EQ(out.keyword_hits->size(), 2u);
  ASSERT_EQ(out.vector.hits.size(), 3u);
  EXPECT_EQ(out.vector.hits[0].chunk_id, "c1");
  EXPECT_TRUE(t.fts_parallel);
  EXPECT_FALSE(t.fts_deadline_hit);
  EXPECT_LE(t.overlap_ms, t.fts_ms);
  EXPECT_EQ(err.find("deadline"), std::string::npos);
  EXPECT_TRUE(channels.keyword_done.done);
}

TEST_F(LegsRunnerTest, WithoutAKeywordThreadTheKeywordHitsAreAbsent) {
  SearchTimings t;
  LegsOutcome out = run_legs_parallel(inputs(nullptr, ""), t);
  EXPECT_FALSE(out.keyword_hits.has_value());
  EXPECT_FALSE(t.fts_parallel);
  EXPECT_EQ(out.vector.hits.size(), 3u);

  // A keyword thread that cannot open its connection reports an error:
  // absent as well, so that the search runs the leg itself.
  LegsChannels channels;
  SearchTimings t2;
  // The read-only open does not create a file, so a missing one fails at once. The error arrives
  // inside the deadline, and no deadline hit is recorded.
  LegsOutcome failed = run_legs_parallel(inputs(&channels, (dir_.path() / "missing.db").string()), t2);
  EXPECT_FALSE(failed.keyword_hits.has_value());
  EXPECT_FALSE(t2.fts_deadline_hit);
}

TEST_F(LegsRunnerTest, SlowKeywordLegIsInterruptedAndTheVectorHitsStay) {
  env_.set("ORV_MEMORY_FTS_DEADLINE_MS", "100");
  // The memory connection holds the file exclusively, so the keyword
  // thread's read connection waits on its busy time-out past the deadline.
  ASSERT_TRUE(conn_.execute_batch("BEGIN EXCLUSIVE"));
  LegsChannels channels;
  SearchTimings t;
  ::testing::internal::CaptureStderr();
  // The 100 ms deadline lies well below the 2000 ms busy time-out, so the leg is still waiting
  // when it passes. The vector legs go on because they use the connection that holds the lock.
  LegsOutcome out = run_legs_parallel(inputs(&channels, path(), std::chrono::milliseconds(fts_deadline_ms())), t);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Released only after the run has returned, so the keyword leg cannot have ended by getting the
  // lock.
  ASSERT_TRUE(conn_.execute_batch("COMMIT"));

  EXPECT_TRUE(std::regex_search(
      err, std::regex("(^|\n)\\[mem-search\\] keyword leg past 100ms deadline — interrupted, ranking on the meaning "
                      "leg alone \\(vec_side_ms=[0-9]+\\)\n")))
      << err;
  EXPECT_TRUE(t.fts_deadline_hit);
  ASSERT_TRUE(out.keyword_hits.has_value());
  EXPECT_TRUE(out.keyword_hits->empty());
  EXPECT_EQ(out.vector.hits.size(), 3u);

  // The connection that was interrupted serves the next search whole.
  LegsChannels again;
  SearchTimings t2;
  LegsOutcome next = run_legs_parallel(inputs(&again, path()), t2);
  ASSERT_TRUE(next.keyword_hits.has_value());
  EXPECT_EQ(next.keyword_hits->size(), 2u);
  EXPECT_FALSE(t2.fts_deadline_hit);
}

TEST_F(LegsRunnerTest, KeyPoolLiftsAndSaysSoOnlyWithDebug) {
  auto st = conn_.prepare("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) "
                          "VALUES ('k1', 'c3', 'question', 'what about monday?', ?1, 'm')");
  ASSERT_TRUE(st);
  // Equal to the query, so this key matches fully, while c3's own vector {0, 1} has cosine 0. That
  // makes the key the one reason for c3 to show up among the raw similarities.
  const float key[] = {1, 0};
  ASSERT_TRUE(st->bind(1, std::as_bytes(std::span(key))));
  ASSERT_TRUE(st->step());
  // An unset ORV_KEYGEN_ENABLED counts as on, and "0" turns the key leg off. The stderr line needs
  // both a match and DEBUG.
  const struct {
    const char* keygen;
    const char* debug;
    bool lifted;
    bool line;
  } cases[] = {
      {nullptr, "1", true, true},
      {nullptr, nullptr, true, false},
      {"0", "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keygen ? c.keygen : "-") + (c.debug ? " DEBUG" : ""));
    env_.set("ORV_KEYGEN_ENABLED", c.keygen);
    env_.set("DEBUG", c.debug);
    SearchTimings t;
    ::testing::internal::CaptureStderr();
    LegsOutcome out = run_legs_parallel(inputs(nullptr, ""), t);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.key_matches.size(), c.lifted ? 1u : 0u);
    EXPECT_EQ(out.vector.raw_vector_sims.contains("c3"), c.lifted);
    EXPECT_EQ(err.find("[key-pool] 1 facts have a question-key match this query\n") != std::string::npos, c.line)
        << err;
  }
}

TEST_F(LegsRunnerTest, AtMostFourIdleReadConnectionsPerFile) {
  const std::string file = (dir_.path() / "pool.db").string();
  {
    auto c = sqlite::Connection::open(file, sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = DELETE"));
    ASSERT_TRUE(db::apply_memory_schema(*c));
    ASSERT_TRUE(c->execute("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('x', 'n', 'cat', 'h', 'm')"));
    // Six legs at once: each waits for this lock on a connection of its
    // own, so all six are out of the pool together.
    ASSERT_TRUE(c->execute_batch("BEGIN EXCLUSIVE"));
    Channel<sqlite::InterruptHandle> handles;
    std::vector<std::thread> legs;
    std::atomic<int> found{0};
    for (int i = 0; i < 6; ++i) {
      legs.emplace_back([&] {
        auto hits = keyword_leg_on_pooled_connection(file, "cat", 5, false, std::nullopt, handles);
        if (hits && hits->size() == 1) ++found;
      });
    }
    // A handle is sent once its connection is open, so six handles prove that six connections are
    // checked out before the lock is released.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(handles.recv_for(5s).has_value());
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(c->execute_batch("COMMIT"));
    for (auto& t : legs) t.join();
    EXPECT_EQ(found.load(), 6);
  }
  // The first four returns find 0, 1, 2 and 3 idle and are kept; the last two find 4 and are
  // closed.
  EXPECT_EQ(idle_read_connections(file), 4u);
  Channel<sqlite::InterruptHandle> one;
  ASSERT_TRUE(keyword_leg_on_pooled_connection(file, "cat", 5, false, std::nullopt, one));
  // This leg took one of the four, leaving 3, and pushed it back to make 4 again.
  EXPECT_EQ(idle_read_connections(file), 4u);
}

}  // namespace
}  // namespace orv::memory::search
