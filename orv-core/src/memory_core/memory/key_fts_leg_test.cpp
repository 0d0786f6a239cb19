// The question-key leg on a real memory.db with keys in memory_key_fts.
#include "memory/key_fts_leg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory/fts_leg.h"
#include "memory/keygen.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::EnvGuard;
using orv::testing::exec;

// Fixture with a database whose chunks and keys are inserted by plain SQL, so each test decides
// which words occur in a chunk's own text and which only in its keys.
class KeyFtsLeg : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    for (const char* name : {"ORV_FTS_MAX_TERMS", "ORV_FTS_TEXT_ONLY", "ORV_FTS_PREFILTER_POOL",
                             "ORV_KEYGEN_ENABLED", "ORV_MEMORY_KEY_FTS", "DEBUG"}) {
      // Done before the database is set up, so that switches or DEBUG settings in the environment
      // of the test run do not steer the results.
      env_.set(name, nullptr);
    }
    // A failed ASSERT in the base SetUp only leaves that function; this wrapper makes it stop this
    // one too.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    auto keys = db_->with([](db::Connection& c) { return keygen::ensure_key_tables(c); });
    ASSERT_TRUE(keys) << keys.error().message();
  }
  // `extra_cols` and `extra_vals` start with their own comma and must list the same number of
  // items. The values are spliced into the SQL unescaped, so a text with an apostrophe would break
  // the statement.
  void chunk(const std::string& id, const std::string& text, const std::string& extra_cols = "",
             const std::string& extra_vals = "") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model" + extra_cols + ") VALUES ('" + id +
                   "', 'memory/notes.md', '" + text + "', 'h', 'm'" + extra_vals + ")");
  }
  // Writes the mirror row alone, with no row in `memory_chunk_keys`, because the leg reads just
  // the mirror. Calling `ensure_key_tables` again after this would see 0 keys against the mirrored
  // rows and empty the mirror.
  void key(const std::string& chunk_id, const std::string& text) {
    exec(*db_, "INSERT INTO memory_key_fts (chunk_id, text) VALUES ('" + chunk_id + "', '" + text + "')");
  }
  // Base hits A > B > C on the chunk text; key rows D > A > E.
  void zipper_fixture() {
    // bm25 favours repeated words and short texts, which gives the order A, B, C. D and E lack the
    // query word in their own text, so only their keys can find them.
    chunk("A", "kayak kayak");
    chunk("B", "kayak paddle");
    chunk("C", "kayak paddle and a much longer text about rivers");
    chunk("D", "unrelated words");
    chunk("E", "unrelated");
    key("D", "kayak");
    key("A", "kayak lake trip");
    key("E", "kayak on some long river trip over many days");
  }
  std::vector<LegHit> run(std::string_view query, std::size_t limit, bool archived = false,
                          const std::optional<std::string>& principal = std::nullopt) {
    return db_->with([&](db::Connection& c) { return key_fts_leg(c, query, limit, archived, principal); });
  }
  std::vector<LegHit> base(std::string_view query, std::size_t limit) {
    auto b = db_->with([&](db::Connection& c) { return fts_leg(c, query, limit, false, std::nullopt); });
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(b);
    return b ? *b : std::vector<LegHit>{};
  }
  static std::vector<std::string> ids(const std::vector<LegHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk_id);
    return out;
  }
  EnvGuard env_;
};

// Places are A0 B1 C2 from the base and D0 A1 E2 from the keys. Merged they are A0 D0 B1 C2 E2,
// and the cut to 3 leaves A, D and B.
TEST_F(KeyFtsLeg, ZipsBaseAndKeyRowsByPlace) {
  zipper_fixture();
  const auto b = base("kayak", 3);
  ASSERT_EQ(ids(b), (std::vector<std::string>{"A", "B", "C"}));
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  const auto hits = run("kayak", 3);
  // The 3 counts the key rows D, A and E before merging, although A is also a base hit.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[key-fts] 3 chunks hit via question-key FTS\n");
  ASSERT_EQ(hits.size(), 3u);
  auto first_two = std::vector<std::string>{hits[0].chunk_id, hits[1].chunk_id};
  // A and D tie at place 0 and their scores decide which comes first, so the ids are compared
  // sorted and the score order is checked on its own.
  std::ranges::sort(first_two);
  EXPECT_EQ(first_two, (std::vector<std::string>{"A", "D"}));
  EXPECT_GE(hits[0].similarity, hits[1].similarity);
  EXPECT_EQ(hits[2].chunk_id, "B");
  const auto a = std::ranges::find(hits, std::string("A"), &LegHit::chunk_id);
  EXPECT_EQ(a->similarity, b[0].similarity) << "the base hit of a chunk found twice wins";
  const auto d = std::ranges::find(hits, std::string("D"), &LegHit::chunk_id);
  // A hit found through a key carries the chunk's text, not the key's.
  EXPECT_EQ(d->text, "unrelated words");
  EXPECT_GT(d->similarity, 0.0);

  // With room for all: C and E share the third place.
  EXPECT_EQ(run("kayak", 10).size(), 5u);
}

// With keys in use D enters the first three, so the ids must differ from the base list A, B, C.
// The values are case-sensitive: "off" turns a switch off while "OFF" leaves it on.
TEST_F(KeyFtsLeg, SwitchesOffGiveTheChunkLeg) {
  zipper_fixture();
  const auto want = ids(base("kayak", 3));
  struct Case {
    const char* name;
    const char* value;
    bool keys_used;
  };
  for (auto [name, value, keys_used] :
       {Case{"ORV_KEYGEN_ENABLED", "off", false}, Case{"ORV_KEYGEN_ENABLED", "0", false},
        Case{"ORV_MEMORY_KEY_FTS", "false", false}, Case{"ORV_MEMORY_KEY_FTS", "no", false},
        Case{"ORV_MEMORY_KEY_FTS", "OFF", true}, Case{"ORV_MEMORY_KEY_FTS", "1", true}}) {
    // One guard per pass, so a switch turned off in one case is back before the next; the last two
    // cases need ORV_KEYGEN_ENABLED on again.
    EnvGuard g;
    g.set(name, value);
    const auto got = ids(run("kayak", 3));
    if (keys_used) {
      EXPECT_NE(got, want) << name << "=" << value;
    } else {
      EXPECT_EQ(got, want) << name << "=" << value;
    }
  }
}

TEST_F(KeyFtsLeg, ChunkWithSeveralMatchingKeysKeepsItsBest) {
  chunk("X", "nothing in common");
  key("X", "kayak on a long river over many days");
  key("X", "kayak");
  key("X", "kayak trip");
  // Keys without the word give it weight in bm25.
  chunk("Y", "filler");
  // Nine keys with three holding the word give an inverse document frequency of ln(6.5/3.5), about
  // 0.62. With X's three keys alone it would be ln(0.5/3.5), below zero, which FTS5 replaces by a
  // tiny positive number, and the scores would all be close to 0.
  for (int i = 0; i < 6; ++i) key("Y", "canoe " + std::to_string(i));
  const double worst = std::stod(orv::testing::one(
      *db_, "SELECT bm25(memory_key_fts) AS s FROM memory_key_fts WHERE memory_key_fts MATCH 'kayak' "
            "ORDER BY s DESC LIMIT 1"));
  const double best = std::stod(orv::testing::one(
      *db_, "SELECT bm25(memory_key_fts) AS s FROM memory_key_fts WHERE memory_key_fts MATCH 'kayak' "
            "ORDER BY s LIMIT 1"));
  const auto hits = run("kayak", 10);
  ASSERT_EQ(ids(hits), std::vector<std::string>{"X"});
  // Similarity is the negated bm25, so the best key has the largest value. The next check asks for
  // more than 1% above the worst key, so keeping just any key of X would not pass.
  EXPECT_NEAR(hits[0].similarity, -best, 1e-9 * -best);
  EXPECT_GT(hits[0].similarity, -worst * 1.01);
}

// No chunk text holds the query word, so each hit must come through a key. An archived chunk shows
// when pinned or asked for, a superseded one stays out even then, and a given principal sees only
// chunks marked with its own id.
TEST_F(KeyFtsLeg, KeyChunksPassTheFilters) {
  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  chunk("archived", "one", ", archived", ", 1");
  chunk("archived_pinned", "two", ", archived, pinned", ", 1, 1");
  chunk("superseded", "[SUPERSEDED] three");
  chunk("bobs", "four", ", principal_id", ", '" + member + "'");
  for (const char* id : {"archived", "archived_pinned", "superseded", "bobs"}) key(id, "kayak");
  auto sorted_ids = [&](std::vector<LegHit> hits) {
    auto v = ids(hits);
    std::ranges::sort(v);
    return v;
  };
  EXPECT_EQ(sorted_ids(run("kayak", 10)), (std::vector<std::string>{"archived_pinned", "bobs"}));
  EXPECT_EQ(sorted_ids(run("kayak", 10, true)),
            (std::vector<std::string>{"archived", "archived_pinned", "bobs"}));
  EXPECT_EQ(sorted_ids(run("kayak", 10, true, member)), std::vector<std::string>{"bobs"});
  EXPECT_TRUE(run("kayak", 10, true, std::string("principal:member:eve:m_ffffffffffffffffffffffff")).empty());
}

// Eve's five one-word keys all score better than Bob's long one. If the principal were checked
// after the cut to 3, Eve's keys would fill all three places and Bob would get an empty list.
TEST_F(KeyFtsLeg, KeysOfOtherPrincipalsNeverCrowdOutTheMember) {
  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  for (int i = 0; i < 5; ++i) {
    const std::string id = "eve" + std::to_string(i);
    chunk(id, "other", ", principal_id", ", 'principal:member:eve:m_ffffffffffffffffffffffff'");
    key(id, "kayak");
  }
  chunk("bobs", "mine", ", principal_id", ", '" + member + "'");
  key("bobs", "kayak trip with a long tail of words that lowers its score");
  EXPECT_EQ(ids(run("kayak", 3, false, member)), std::vector<std::string>{"bobs"});
}

// First the key table goes and the base list must remain, then the chunk index goes too and the
// list must be empty. DEBUG is on so that a line printed by the key half would show up in the
// captured output.
TEST_F(KeyFtsLeg, FailuresDegradeSilently) {
  zipper_fixture();
  env_.set("DEBUG", "1");
  const auto want = ids(base("kayak", 3));
  exec(*db_, "DROP TABLE memory_key_fts");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ids(run("kayak", 3)), want);
  EXPECT_TRUE(run("?!", 3).empty());
  exec(*db_, "DROP TABLE memory_fts");
  EXPECT_TRUE(run("kayak", 3).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orv::memory::search
