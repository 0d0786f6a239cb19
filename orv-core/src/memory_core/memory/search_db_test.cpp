// The search-side reads on a real memory.db: the model check, the principal
// filter, the two row readers, the collapse key and blob decoding.
#include "memory/search_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "memory/keygen.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::exec;

// Rows are written with plain SQL, so a test can set just the columns its read depends on and
// leave the others to the schema's defaults.
class SearchDb : public orv::testing::MemoryDbTest {
 protected:
  // A null `principal` stores SQL NULL, a memory that nobody owns. The values are pasted into the
  // statement, so they must not contain a single quote.
  void chunk(const std::string& id, const char* principal) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES ('" + id +
                   "', 'memory/a.md', 'text', 'h', 'm', " +
                   (principal ? "'" + std::string(principal) + "'" : std::string("NULL")) + ")");
  }
  // Creates the question-key table on demand, because some tests need a database without it. A
  // failed assertion here marks the test as failed but returns only from this helper.
  void keys() {
    auto r = db_->with([](db::Connection& c) { return keygen::ensure_key_tables(c); });
    ASSERT_TRUE(r) << r.error().message();
  }
  // Runs the filter on the connection that `with` hands out, against whatever rows are stored at
  // that moment.
  std::optional<std::string> filter(const std::optional<std::string>& p) {
    return db_->with([&](db::Connection& c) { return principal_filter(c, p); });
  }
};

TEST_F(SearchDb, VectorsMatchModelCountsEmbeddingsAndKeys) {
  chunk("c1", nullptr);
  exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c1', x'00000000', 'minilm')");
  // No question-key table: only the embeddings decide.
  EXPECT_TRUE(vectors_match_model(*db_, "minilm"));
  EXPECT_FALSE(vectors_match_model(*db_, "other"));

  // An empty key table changes nothing. One key of another model is then enough to turn the
  // answer, although the embedding still matches.
  keys();
  EXPECT_TRUE(vectors_match_model(*db_, "minilm"));
  exec(*db_, "INSERT INTO memory_chunk_keys (id, chunk_id, text, embedding, model) "
             "VALUES ('k1', 'c1', 'what?', x'00000000', 'other')");
  EXPECT_FALSE(vectors_match_model(*db_, "minilm"));
}

TEST_F(SearchDb, VectorsMatchModelKeysTableThatCannotBeCountedIsNotClean) {
  chunk("c1", nullptr);
  // A question-key table without a model column: the count fails, the table
  // exists, so the keys cannot be vouched for.
  exec(*db_, "CREATE TABLE memory_chunk_keys (id TEXT)");
  EXPECT_FALSE(vectors_match_model(*db_, "minilm"));
}

TEST_F(SearchDb, VectorsMatchModelWithoutEmbeddingsTableIsFalse) {
  // Unlike the question-key table, the embeddings table is not optional: when it is missing, the
  // count fails and the answer is false.
  exec(*db_, "DROP TABLE memory_embeddings");
  EXPECT_FALSE(vectors_match_model(*db_, "minilm"));
}

TEST_F(SearchDb, PrincipalFilter) {
  EXPECT_EQ(filter(std::nullopt), std::nullopt);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(filter(std::string("alice")), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem-search] principal filter refused: \"alice\" is not a principal id\n");

  const std::string self = "principal:self:owner";
  // One unowned row and one of the owner's: neither belongs to another principal, so there is
  // nothing to filter out.
  chunk("c1", nullptr);
  chunk("c2", self.c_str());
  EXPECT_EQ(filter(self), std::nullopt) << "only the owner's and unowned memories are stored";

  const std::string member = "principal:member:bob:m_0123456789abcdef01234567";
  // A single row of another principal switches the owner's filter on. The same argument gave none
  // a moment ago, so the answer must not be cached across writes.
  chunk("c3", member.c_str());
  EXPECT_EQ(filter(self), self);
  EXPECT_EQ(filter(member), member);
}

TEST_F(SearchDb, PrincipalFilterSelfWithFailingQueryGivesNoFilter) {
  // Makes the probe for other principals fail outright, which is a different path from finding no
  // row.
  exec(*db_, "DROP TABLE memory_chunks");
  EXPECT_EQ(filter(std::string("principal:self:owner")), std::nullopt);
}

TEST_F(SearchDb, ReadSourceRow) {
  chunk("c1", nullptr);
  // The four bytes are 1.0f in little-endian order, so the decoded value shows that the blob came
  // through unchanged.
  exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c1', x'0000803f', 'm')");
  db_->with([](db::Connection& c) {
    // The reader goes by position, so the columns must come as embedding, path, scope.
    auto st = c.prepare(
        "SELECT e.embedding, mc.path, mc.scope FROM memory_embeddings e "
        "JOIN memory_chunks mc ON mc.id = e.chunk_id WHERE e.chunk_id = ?1");
    ASSERT_TRUE(st);
    auto row = read_source_row(*st, "c1");
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(decode_embedding(std::get<0>(*row)), std::vector<float>{1.0f});
    EXPECT_EQ(std::get<1>(*row), "memory/a.md");
    // The insert never named a scope; "web" is the column's default.
    EXPECT_EQ(std::get<2>(*row), "web");

    // Runs the statement that has just returned a row again, which works because the reader resets
    // it before binding.
    auto none = read_source_row(*st, "missing");
    ASSERT_FALSE(none);
    // The code that marks an empty result, as opposed to a failed read.
    EXPECT_EQ(none.error().code(), 101);

    // The first parameter alone would match c1, yet the read is refused: a second slot that
    // accepts a value gives the statement away.
    auto two = c.prepare("SELECT embedding, 'p', 's' FROM memory_embeddings WHERE chunk_id = ?1 OR chunk_id = ?2");
    ASSERT_TRUE(two);
    EXPECT_FALSE(read_source_row(*two, "c1")) << "a statement wanting two parameters is refused";
  });
}

TEST_F(SearchDb, ReadKeyLegRow) {
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, pinned, project_id, "
             "created_at) VALUES ('c1', 'memory/a.md', 'fact', 'h', 'm', 'PREF', 1, 'proj', '2026-01-02')");
  db_->with([](db::Connection& c) {
    // The constant 12.5 sits in column 3, where the reader expects the age, so the expected value
    // does not depend on the clock.
    auto st = c.prepare(
        "SELECT id, path, text, 12.5, scope, chunk_tag, created_at, pinned, project_id "
        "FROM memory_chunks WHERE id = ?1");
    ASSERT_TRUE(st);
    struct Case {
      double bm25;
      double similarity;
    };
    // The rank is an argument and not a column, so one stored row can show all three outcomes:
    // negated, floored at 0, and NaN turned into 0. The other fields must come out the same each
    // time.
    for (auto [bm25, similarity] : {Case{-3.5, 3.5}, Case{2.0, 0.0},
                                    Case{std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
      auto hit = read_key_leg_row(*st, "c1", bm25);
      ASSERT_TRUE(hit) << hit.error().message();
      EXPECT_EQ(hit->similarity, similarity) << bm25;
      EXPECT_EQ(hit->chunk_id, "c1");
      EXPECT_EQ(hit->path, "memory/a.md");
      EXPECT_EQ(hit->text, "fact");
      EXPECT_EQ(hit->recency_days, 12.5);
      EXPECT_EQ(hit->scope, "web");
      EXPECT_EQ(hit->chunk_tag, "PREF");
      EXPECT_EQ(hit->created_at, "2026-01-02");
      EXPECT_TRUE(hit->pinned);
      EXPECT_EQ(hit->project_id, "proj");
    }
    // The rank given here has no effect, since the lookup fails before it is used.
    auto none = read_key_leg_row(*st, "gone", -1.0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 101);
  });
}

TEST(GroupKey, ExemptBeatsRepresentative) {
  // x is in both collections, so its result shows which one is asked first; b is in neither and
  // falls back to its own id.
  const std::unordered_map<std::string, std::string> rep{{"a", "r"}, {"x", "r"}};
  const std::unordered_set<std::string> exempt{"x"};
  EXPECT_EQ(group_key("a", rep, exempt), "r");
  EXPECT_EQ(group_key("b", rep, exempt), "b");
  EXPECT_EQ(group_key("x", rep, exempt), std::nullopt);
}

TEST(DecodeEmbedding, LittleEndianWholeGroupsOnly) {
  // 1.0f, -2.0f, then two stray bytes.
  const unsigned char raw[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x12, 0x34};
  // Ten bytes hold two whole floats, so the last two bytes must be dropped and not padded into a
  // third value.
  const auto* bytes = reinterpret_cast<const std::byte*>(raw);
  EXPECT_EQ(decode_embedding({bytes, sizeof raw}), (std::vector<float>{1.0f, -2.0f}));
  // Fewer than four bytes give an empty vector, not an error.
  EXPECT_TRUE(decode_embedding({bytes, 3}).empty());
}

}  // namespace
}  // namespace orv::memory::search
