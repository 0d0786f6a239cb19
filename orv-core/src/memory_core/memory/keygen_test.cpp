// The question key store on a real memory.db: schema and mirror repair, the
// replace and self-key writers, and the mirror staying in step on deletes.
#include "memory/keygen.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/question_keys.h"
#include "support/keygen_fixture.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/env.h"

namespace orv::memory::keygen {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using orv::testing::ScopedEnv;

// The helpers follow the life of a key: chunk() adds the parent row, ensure() creates the key
// tables, replace() writes keys, and keys() with expect_mirror_in_step() reads the outcome back.
// Keys refer to memory_chunks through a foreign key, so a test has to add a chunk before it writes
// keys for it. The pinned "minilm" appears in the stored rows as all-MiniLM-L6-v2.
class KeyStore : public orv::testing::MemoryDbTest {
 protected:
  // Keys are stamped with the active model; pin it.
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  // The arguments are pasted into the SQL unescaped, so none may hold a single quote. With
  // `invalid` set, invalid_at gets a date and the fact counts as superseded; otherwise it stays
  // NULL.
  void chunk(const std::string& id, const std::string& path, const std::string& text,
             bool invalid = false) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at) VALUES ('" +
                   id + "', '" + path + "', '" + text + "', 'h', 'm', " +
                   (invalid ? "'2026-01-01'" : "NULL") + ")");
  }
  Status ensure() {
    return db_->with([](db::Connection& c) { return ensure_key_tables(c); });
  }
  Result<std::int64_t> replace(const std::string& chunk_id,
                               const std::vector<std::string>& key_texts,
                               const std::vector<std::vector<float>>& vectors) {
    return db_->with(
        [&](db::Connection& c) { return replace_chunk_keys(c, chunk_id, key_texts, vectors); });
  }
  // id|kind|text|bytes|model for every key, and the mirror as rowid|chunk|text;
  // each mirror row must match its key row.
  std::vector<std::string> keys() {
    // length() of a blob counts bytes, four per float, so a two-float vector shows as 8. Sorting
    // by id makes the list independent of insertion order, which lets tests compare it whole.
    return texts(
        *db_,
        "SELECT id || '|' || kind || '|' || text || '|' || length(embedding) || '|' || model "
        "FROM memory_chunk_keys ORDER BY id");
  }
  void expect_mirror_in_step() { orv::testing::expect_key_mirror_in_step(*db_); }
};

TEST_F(KeyStore, EnsureCreatesBothTablesOnceAndLeavesThemEmpty) {
  // The base fixture's database starts without the key table, so what is found below was made by
  // the call under test.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_chunk_keys'"), "0");
  ASSERT_TRUE(ensure_key_tables_locked(*db_));
  const auto first = orv::testing::schema(*db_);
  for (const char* name :
       {"memory_chunk_keys", "memory_key_fts", "idx_chunk_keys_chunk", "idx_chunk_keys_model"})
    EXPECT_EQ(
        one(*db_, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"),
        "1")
        << name;
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts"), "0");
  // The second call uses the other entry point, on a connection from with(). An unchanged schema
  // dump proves that it neither added nor altered anything.
  ASSERT_TRUE(ensure());
  EXPECT_EQ(orv::testing::schema(*db_), first);
}

// Ten keys give ten mirror rows, and two extra rows raise the mirror to 12. That difference in
// counts is what ensure has to notice and repair.
TEST_F(KeyStore, EnsureRebuildsAMirrorWhoseCountDrifted) {
  ASSERT_TRUE(ensure());
  for (int i = 0; i < 10; ++i)
    chunk("c" + std::to_string(i), "memory/a.md", "fact " + std::to_string(i));
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(replace("c" + std::to_string(i), {"key " + std::to_string(i) + "?"}, {{0.5f}}), 1);
  // Two rows left behind by an older writer that skipped the trigger.
  exec(*db_,
       "INSERT INTO memory_key_fts (rowid, chunk_id, text) VALUES (500, 'gone1', 'old key'), "
       "(501, 'gone2', 'old key')");
  // Confirms the drift is really there; without it the repair below could pass with nothing to do.
  ASSERT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts"), "12");
  ASSERT_TRUE(ensure());
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts"), "10");
  expect_mirror_in_step();
  // The right count could still hide wrong rows. MATCH asks the full-text index itself, and only
  // the two stray rows held the word "old".
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts WHERE memory_key_fts MATCH 'old'"), "0");
}

// Texts and vectors are paired by position until the shorter list ends: three texts with two
// vectors store two keys, and "third" is dropped. Older keys of the chunk go whatever their kind,
// while those of other chunks stay.
TEST_F(KeyStore, ReplaceWritesTheShorterListAndRemovesEveryOlderKey) {
  ASSERT_TRUE(ensure());
  chunk("m:1:abc", "memory/a.md", "we deploy on fridays");
  chunk("other", "memory/a.md", "unrelated");
  // Written by plain SQL because replace() cannot make the self and card kinds. The mirror rows
  // are copied with the rowids of their keys, so the store is in step before the replace. Each
  // x'00000000' is four bytes long, which is why the surviving key shows 4.
  exec(*db_,
       "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES "
       "('m:1:abc#self', 'm:1:abc', 'self', 'we deploy on fridays', x'00000000', 'x'),"
       "('m:1:abc#c0', 'm:1:abc', 'card', 'card question?', x'00000000', 'x'),"
       "('other#q0', 'other', 'question', 'keep me?', x'00000000', 'x');"
       "INSERT INTO memory_key_fts (rowid, chunk_id, text) SELECT rowid, chunk_id, text FROM "
       "memory_chunk_keys;");

  auto n = replace("m:1:abc", {"when do we deploy? ", "release day", "third"},
                   {{1.0f, -2.0f}, {0.25f, 0.5f}});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2);
  // The number in an id is the position in the list, whatever the kind: q1 is a topic. The
  // trailing space of the first text is stored as given, yet the key still counts as a question.
  // In the blob checked next, 1.0f is 0x3F800000 and is stored as 0000803F, and -2.0f is
  // 0xC0000000 and becomes 000000C0.
  EXPECT_EQ(keys(), (std::vector<std::string>{
                        "m:1:abc#q0|question|when do we deploy? |8|all-MiniLM-L6-v2",
                        "m:1:abc#q1|topic|release day|8|all-MiniLM-L6-v2",
                        "other#q0|question|keep me?|4|x",
                    }));
  // Little-endian 32-bit floats, no header.
  EXPECT_EQ(one(*db_, "SELECT hex(embedding) FROM memory_chunk_keys WHERE id = 'm:1:abc#q0'"),
            "0000803F000000C0");
  expect_mirror_in_step();
  EXPECT_EQ(one(*db_, "SELECT chunk_id FROM memory_key_fts WHERE memory_key_fts MATCH 'deploy'"),
            "m:1:abc");
}

TEST_F(KeyStore, TheBatchWriteKeepsKeysAndMirrorAllOrNothing) {
  ASSERT_TRUE(ensure_key_tables_locked(*db_));
  chunk("a", "memory/a.md", "alpha");
  // The first chunk is valid and the second has no row in memory_chunks, so its key breaks the
  // foreign key. Each vector is filed under its chunk id and key text together.
  const db::KeysByChunk batch = {{"a", {"what is alpha?"}}, {"zz-no-such-chunk", {"orphan?"}}};
  const db::KeyEmbeddings vectors = {{{"a", "what is alpha?"}, {1.0f}},
                                     {{"zz-no-such-chunk", "orphan?"}, {1.0f}}};
  auto failed = db::store_question_keys(*db_, batch, vectors, replace_chunk_keys);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "FOREIGN KEY constraint failed");
  // The valid key of "a" must be gone too: one bad chunk undoes the whole batch, in the key table
  // and in the mirror.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts"), "0");

  // The same vectors serve again. The entry for the absent chunk is left over and does no harm,
  // since only chunks named in the batch are written.
  ASSERT_TRUE(
      db::store_question_keys(*db_, {{"a", {"what is alpha?"}}}, vectors, replace_chunk_keys));
  EXPECT_EQ(keys(), (std::vector<std::string>{"a#q0|question|what is alpha?|4|all-MiniLM-L6-v2"}));
  expect_mirror_in_step();
}

TEST_F(KeyStore, KeyKinds) {
  // Trailing blanks are ignored, then the last character decides: "why? \t" is a question, but
  // "why?!" ends in "!" and is a topic. Empty and blank texts are topics as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"why?", "question"}, {"why? \t", "question"}, {"why?!", "topic"},
      {"deploys", "topic"}, {"", "topic"},           {"   ", "topic"}};
  for (const auto& [text, kind] : cases) EXPECT_EQ(key_kind(text), kind) << "[" << text << "]";
}

// A stale mirror row would make the next key that reuses its rowid fail.
TEST_F(KeyStore, DeletingAChunkTakesItsMirrorRowsInTheSameTransaction) {
  ASSERT_TRUE(ensure());
  chunk("a", "memory/a.md", "alpha");
  chunk("b", "memory/a.md", "beta");
  // b is written first so that the two keys of a take the higher rowids. SQLite gives a new row
  // the largest rowid plus one, so deleting a frees exactly the numbers the next keys will ask
  // for.
  ASSERT_EQ(replace("b", {"first?"}, {{1.0f}}), 1);
  ASSERT_EQ(replace("a", {"alpha one?", "alpha two?"}, {{1.0f}, {2.0f}}), 2);

  // Three rows are one for b and two for a. If the mirror were cleaned outside the transaction,
  // the rollback would bring the keys back without their mirror rows.
  exec(*db_, "BEGIN; DELETE FROM memory_chunks WHERE id = 'a'; ROLLBACK;");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts"), "3")
      << "a rolled back delete keeps the mirror";

  // Only memory_chunks is named here; the keys and their mirror rows have to follow by themselves.
  // The one key left belongs to b.
  exec(*db_, "DELETE FROM memory_chunks WHERE id = 'a'");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "1");
  expect_mirror_in_step();
  // The freed rowids are taken again by the next keys.
  auto n = replace("b", {"b one?", "b two?", "b three?"}, {{1.0f}, {2.0f}, {3.0f}});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 3);
  expect_mirror_in_step();
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_key_fts WHERE memory_key_fts MATCH 'alpha'"),
            "0");
}

TEST_F(KeyStore, SelfKeysForFreshFactsOfOnePath) {
  // Only p1 and p2 qualify. The others each fail one condition: "keyed" gets a key below,
  // "other-path" lies in another file, and "superseded" has invalid_at set.
  chunk("p1", "memory/a.md", "- likes green tea");
  chunk("p2", "memory/a.md", "- green tea at 4pm");
  chunk("keyed", "memory/a.md", "- green tea, keyed");
  chunk("other-path", "memory/b.md", "- green tea elsewhere");
  chunk("superseded", "memory/a.md", "- green tea, old", /*invalid=*/true);
  ASSERT_TRUE(ensure());
  ASSERT_EQ(replace("keyed", {"what tea?"}, {{1.0f}}), 1);

  // Holds one entry per call of the embedder, not per text, so its size shows how often embedding
  // was asked for.
  std::vector<std::vector<std::string>> embedded;
  auto embed = [&](const std::vector<std::string>& t) -> Result<std::vector<std::vector<float>>> {
    embedded.push_back(t);
    return std::vector<std::vector<float>>(t.size(), std::vector<float>{0.5f, 0.5f});
  };

  // Blank text: nothing embedded, nothing written.
  ASSERT_TRUE(write_self_keys(*db_, "memory/a.md", " \n\t", embed));
  EXPECT_TRUE(embedded.empty());

  ASSERT_TRUE(write_self_keys(*db_, "memory/a.md", "green tea", embed));
  // Both facts travel in a single embed call. The self key's text is the chunk's text unchanged,
  // with its leading dash.
  ASSERT_EQ(embedded.size(), 1u);
  EXPECT_EQ(keys(), (std::vector<std::string>{
                        "keyed#q0|question|what tea?|4|all-MiniLM-L6-v2",
                        "p1#self|self|- likes green tea|8|all-MiniLM-L6-v2",
                        "p2#self|self|- green tea at 4pm|8|all-MiniLM-L6-v2",
                    }));
  expect_mirror_in_step();

  // Every fact now has a key: a second store selects none.
  ASSERT_TRUE(write_self_keys(*db_, "memory/a.md", "green tea", embed));
  // Still one call: with no fact selected the writer succeeds without touching the embedder.
  EXPECT_EQ(embedded.size(), 1u);
}

TEST_F(KeyStore, SelfKeyFailures) {
  chunk("p1", "memory/a.md", "- likes green tea");
  chunk("p2", "memory/a.md", "- green tea at 4pm");
  // Gives one vector whatever the number of texts. Two facts are waiting, so the counts disagree
  // and the write must stop instead of leaving a fact without its vector.
  auto short_embed =
      [](const std::vector<std::string>&) -> Result<std::vector<std::vector<float>>> {
    return std::vector<std::vector<float>>{{1.0f}};
  };
  auto failed = write_self_keys(*db_, "memory/a.md", "green tea", short_embed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "self-key embed returned 1 vectors for 2 facts");

  auto broken_embed =
      [](const std::vector<std::string>&) -> Result<std::vector<std::vector<float>>> {
    return fail("model not loaded");
  };
  // The embedder's own error comes through with no prefix added.
  failed = write_self_keys(*db_, "memory/a.md", "green tea", broken_embed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "model not loaded");
  // Neither failure left a key behind. The test never calls ensure(), so this query works only
  // because write_self_keys creates the tables itself, even when the embedding then fails.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunk_keys"), "0");

  // With the table gone the select fails first. The short embedder would give its own message if
  // it were reached, so the text below shows that it was not.
  exec(*db_, "DROP TABLE memory_chunks");
  failed = write_self_keys(*db_, "memory/a.md", "green tea", short_embed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "select fresh stored facts: no such table: memory_chunks");
}

TEST_F(KeyStore, ChunkKeysReplaceASelfKeyAndSkipKeyedOrUnembeddedFacts) {
  ASSERT_TRUE(ensure());
  chunk("a", "memory/a.md", "alpha");
  chunk("b", "memory/a.md", "beta");
  chunk("c", "memory/a.md", "gamma");
  const std::vector<Fact> facts = {{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}};
  const std::vector<std::string> key_texts = {"alpha", "beta", "gamma"};
  ASSERT_TRUE(write_chunk_keys(*db_, facts, key_texts, {{1.0f}, {1.0f}, {1.0f}}));
  // The rewritten key keeps its id and text, so a changed rowid is the evidence that the row was
  // replaced and not updated in place.
  const std::string first_rowid =
      one(*db_, "SELECT rowid FROM memory_chunk_keys WHERE id = 'a#self'");

  // b gained a question key since it was selected; c has no vector this time.
  ASSERT_EQ(replace("b", {"what is beta?"}, {{1.0f}}), 1);
  // `facts` is the earlier selection, now out of date. Only a is rewritten, growing from 4 to 8
  // bytes. b keeps its question key and gets no self key back, and c, whose vector is empty, keeps
  // its old 4-byte key.
  ASSERT_TRUE(write_chunk_keys(*db_, facts, key_texts, {{2.0f, 2.0f}, {2.0f, 2.0f}, {}}));
  EXPECT_NE(one(*db_, "SELECT rowid FROM memory_chunk_keys WHERE id = 'a#self'"), first_rowid);
  EXPECT_EQ(keys(), (std::vector<std::string>{
                        "a#self|self|alpha|8|all-MiniLM-L6-v2",
                        "b#q0|question|what is beta?|4|all-MiniLM-L6-v2",
                        "c#self|self|gamma|4|all-MiniLM-L6-v2",
                    }));
  expect_mirror_in_step();
}

}  // namespace
}  // namespace orv::memory::keygen
