// The bulk vector passes on real memory.db files, with a stand-in embedder
// whose vectors are functions of the text and of its role (document or
// query), so every stored vector can be checked against the text it must
// have come from.
#include "memory/reembed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "memory/bullet_tags.h"
#include "memory/hybrid_search.h"
#include "memory/keygen.h"
#include "memory/reembed_lock.h"
#include "memory/reembed_rows.h"
#include "memory/vector_cache.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::reembed {
namespace {

using testing::one;
using testing::texts;

// Runs the strip, revert and model swap passes on a database and checks the texts, shadows,
// vectors, progress lines and checkpoints they leave. A test fills the tables through the
// fixture's helpers, runs a pass with options(), which sends embedding calls to the fake model and
// output to events, and then reads the columns back. Expected vectors are computed again from the
// expected text and role. The model and the event list last for the whole test, so a second pass
// adds to the same call count and events unless the test resets them.
constexpr float kDocRole = 1.0f;
constexpr float kQueryRole = 2.0f;

// Holds the length, the byte sum, the role and a constant 1. "ab" as a document gives {2, 195, 1,
// 1}, and as a query {2, 195, 2, 1}. Texts with the same length and byte sum get the same vector,
// so texts to be told apart must differ in one of them.
std::vector<float> fake_vector(const std::string& text, float role) {
  float sum = 0;
  for (unsigned char ch : text) sum += ch;
  return {static_cast<float>(text.size()), sum, role, 1.0f};
}

std::string hex(const std::vector<float>& v) {
  std::string out;
  // Upper case digits, to match what SQLite's hex() returns in vector_of.
  for (unsigned char b : keygen::vector_blob(v)) out += fmt::format("{:02X}", b);
  return out;
}

// The stand-in model: counts its calls, can fail one of them, and can be
// switched off as if the runtime were missing.
struct FakeModel {
  std::string name = "model-new";
  bool usable = true;
  int fail_call = 0;  // the call (from 1) that fails; 0 never
  int calls = 0;
  bool drop_last = false;                         // answer one vector too few
  std::vector<std::vector<std::string>> batches;  // texts of every call

  // The callbacks capture this, so the model must outlive the embedder. They read the fields when
  // called, so a test can change a setting after the embedder has been handed out.
  sync::Embedder embedder() {
    sync::Embedder e;
    e.usable = [this] { return usable; };
    e.embed_documents = [this](std::span<const std::string> t) { return embed(t, kDocRole); };
    e.embed_queries = [this](std::span<const std::string> t) { return embed(t, kQueryRole); };
    e.model_name = [this] { return name; };
    e.max_chunk_chars = [] { return std::size_t{600}; };
    return e;
  }
  Result<Vectors> embed(std::span<const std::string> t, float role) {
    // The call is counted before it can fail, and a failed call leaves no entry in batches. With
    // fail_call = 3, two batches are recorded and calls ends at 3 or more.
    if (++calls == fail_call) return fail("model went away");
    batches.emplace_back(t.begin(), t.end());
    Vectors out;
    for (const std::string& s : t) out.push_back(fake_vector(s, role));
    // Needs at least one text in the call, since pop_back on an empty vector is undefined.
    if (drop_last) out.pop_back();
    return out;
  }
};

// Joins the database fixture to one fake model and one event log, with helpers that insert rows in
// the state before a pass and read them back as strings.
class Reembed : public testing::MemoryDbTest {
 protected:
  PassOptions options() {
    PassOptions o(model.embedder());
    // Progress lines and checkpoints go into one list, so a test can check their order relative to
    // each other. Both callbacks refer to the fixture and must not outlive it.
    o.print = [this](const std::string& line) { events.push_back(line); };
    o.checkpoint = [this] { events.push_back("checkpoint"); };
    return o;
  }
  void chunk(const std::string& id, const std::string& text, bool with_vector = true,
             const std::string& vector_model = "model-old") {
    auto n = db_->with([&](db::Connection& c) {
      // The values are bound, so a text may hold quotes. The helpers that format their SQL cannot
      // take a single quote in an argument.
      return c.execute(
          "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1, 'memory/a.md', ?2, "
          "'h', ?3)",
          id, text, vector_model);
    });
    // A failed assertion returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(n) << n.error().chain();
    if (with_vector) vector(id, vector_model);
  }
  void vector(const std::string& id, const std::string& vector_model) {
    // The blob is the single float 1.0. Fake vectors have four components, so a row that a pass
    // has not touched is easy to recognise.
    testing::exec(
        *db_,
        fmt::format("INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model) VALUES "
                    "('{}', X'0000803F', '{}')",
                    id, vector_model));
  }
  void key(const std::string& id, const std::string& chunk_id, const std::string& kind,
           const std::string& text) {
    // Key tables are made on the first key, so a test that adds no key and does not create them
    // itself runs without them.
    ASSERT_TRUE(keygen::ensure_key_tables_locked(*db_));
    testing::exec(
        *db_,
        fmt::format("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) "
                    "VALUES ('{}', '{}', '{}', '{}', X'0000803F', 'model-old')",
                    id, chunk_id, kind, text));
    // The mirror row takes the key's rowid, the link by which tests join the two tables.
    testing::exec(
        *db_,
        fmt::format("INSERT INTO memory_key_fts (rowid, chunk_id, text) SELECT rowid, chunk_id, "
                    "text FROM memory_chunk_keys WHERE id = '{}'",
                    id));
  }
  // n legacy chunks "c0000".. whose strip changes them.
  void legacy_chunks(int n) {
    // The recursion starts at 0 and adds one while i < n - 1, which makes exactly n rows: for n =
    // 16, c0000 to c0015. One statement keeps a setup of thousands of rows quick.
    testing::exec(
        *db_,
        fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
            "INSERT INTO memory_chunks (id, path, text, hash, model) SELECT printf('c%04d', i), "
            "'memory/a.md', '- [DONE] shipped change ' || i, 'h', 'model-old' FROM n",
            n - 1));
    // Gives a vector to every chunk in the table, not just the ones inserted above, so call it
    // before adding chunks that have vectors.
    testing::exec(
        *db_,
        "INSERT INTO memory_embeddings (chunk_id, embedding, model) SELECT id, X'0000803F', "
        "'model-old' FROM memory_chunks");
  }
  // A NULL column comes back as the string "NULL", which tests compare with to show that a shadow
  // is unset.
  std::string column(const std::string& col, const std::string& id) {
    return one(*db_, fmt::format("SELECT {} FROM memory_chunks WHERE id = '{}'", col, id));
  }
  // Returns the blob in hex, a space and the model name, so one comparison covers both. A chunk
  // without a vector gives "<0 rows>".
  std::string vector_of(const std::string& id) {
    return one(
        *db_,
        fmt::format(
            "SELECT hex(embedding) || ' ' || model FROM memory_embeddings WHERE chunk_id = '{}'",
            id));
  }

  FakeModel model;
  std::vector<std::string> events;
};

// One row for each way through the strip: changed, matched but unchanged, matched by case folding,
// not matched, already shadowed and unreadable.
TEST_F(Reembed, StripsLegacyRowsShadowsTheOriginalAndReembedsOnlyWhatChanged) {
  const std::string tagged = "- [DONE] Shipped the parser";
  const std::string header = "## Gateway extraction\n\n- [DECISION] Use staging";
  const std::string noop = "- [FOO] unknown tag kept";
  const std::string capitals = "- SCOPE:work | note";
  const std::string plain = "A plain fact";
  chunk("tagged", tagged);
  chunk("header", header);
  chunk("noop", noop);
  chunk("capitals", capitals);
  chunk("plain", plain);
  chunk("done", "- [DONE] seen before");
  // A set shadow alone keeps this row out of the selection, although its text starts like a legacy
  // one.
  testing::exec(*db_, "UPDATE memory_chunks SET legacy_text = 'earlier' WHERE id = 'done'");
  chunk("bad", "x");
  // The cast stores the bytes as text without checking them, so LIKE still matches the row while
  // reading it as text fails.
  testing::exec(
      *db_,
      "UPDATE memory_chunks SET text = CAST(X'2D205B444F4E455D20FF' AS TEXT) WHERE id = 'bad'");

  auto report = reembed_all(*db_, 256, 100000, options());
  ASSERT_TRUE(report) << report.error().chain();
  // The capitals row is selected; what its strip makes of it is the strip's business.
  const std::uint64_t capitals_changed =
      memory::strip_bullet_tags(capitals) != capitals ? 1 : 0;
  // The text that is not UTF-8 cannot be read: skipped, and still counted as left.
  EXPECT_EQ(*report, (ReembedReport{.processed = 4,
                                    .rewritten = 2 + capitals_changed,
                                    .unchanged = 2 - capitals_changed,
                                    .remaining = 1}));

  // Rows whose text stayed the same must keep this blob and model, which shows that they were not
  // embedded again.
  const std::string old_vector = "0000803F model-old";
  const struct {
    std::string id, text, legacy, vector;
  } want[] = {
      {"tagged", "Shipped the parser", tagged,
       hex(fake_vector("Shipped the parser", kDocRole)) + " model-new"},
      {"header", "Use staging", header,
       hex(fake_vector("Use staging", kDocRole)) + " model-new"},
      {"noop", noop, noop, old_vector},
      {"capitals", memory::strip_bullet_tags(capitals), capitals, "?"},
      {"plain", plain, "NULL", old_vector},
      {"done", "- [DONE] seen before", "earlier", old_vector},
  };
  for (const auto& w : want) {
    EXPECT_EQ(column("text", w.id), w.text) << w.id;
    EXPECT_EQ(column("legacy_text", w.id), w.legacy) << w.id;
    // The question mark stands for a vector this table does not fix, since it depends on whether
    // the strip changed the capitals row.
    if (w.vector != "?") {
      EXPECT_EQ(vector_of(w.id), w.vector) << w.id;
    }
  }
  // The full-text index follows the new text.
  EXPECT_EQ(texts(*db_,
                  "SELECT c.id FROM memory_fts f JOIN memory_chunks c ON c.rowid = f.rowid "
                  "WHERE memory_fts MATCH 'parser'"),
            std::vector<std::string>{"tagged"});
  EXPECT_EQ(events, (std::vector<std::string>{
                        fmt::format("[reembed] batch 1: {} rewritten, {} no-op (4 total this run)",
                                    2 + capitals_changed, 2 - capitals_changed),
                        "checkpoint"}));

  // Only the unreadable row is selected again: gone through, nothing read.
  events.clear();
  auto again = reembed_all(*db_, 256, 100000, options());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ReembedReport{.remaining = 1}));
  // Still the one call of the first pass: a batch with nothing rewritten does not reach the model.
  EXPECT_EQ(model.batches.size(), 1u);
  EXPECT_EQ(events,
            (std::vector<std::string>{"[reembed] batch 1: 0 rewritten, 0 no-op (0 total this run)",
                                      "checkpoint"}));
}

// The 16 bad rows come first by rowid and fill a batch of 16 exactly, so the first batch has no
// readable rows. The pass must go on by the number selected to reach the good row in the second.
TEST_F(Reembed, AWholeBatchOfUnreadableRowsDoesNotEndThePass) {
  for (int i = 0; i < 16; ++i) chunk(fmt::format("bad{:02}", i), "x");
  testing::exec(*db_, "UPDATE memory_chunks SET text = CAST(X'2D205B444F4E455D20FF' AS TEXT)");
  // Added after the UPDATE, which has no WHERE and would have spoiled this row too.
  chunk("good", "- [DONE] after them");
  auto report = reembed_all(*db_, 16, 100000, options());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(*report,
            (ReembedReport{.processed = 1, .rewritten = 1, .unchanged = 0, .remaining = 16}));
  EXPECT_EQ(column("text", "good"), "after them");
}

// A batch size of 5 is raised to 16, 5000 is lowered to 2048, and 0 batches counts as 1. With 2100
// rows a full batch of 2048 leaves 52, so the upper limit shows in the counts.
TEST_F(Reembed, BatchSizeAndBatchCountAreClamped) {
  legacy_chunks(2100);
  const struct {
    std::size_t batch_size, max_batches;
    std::uint64_t processed;
  } cases[] = {
      {5, 1, 16},
      {16, 0, 16},
      {5000, 1, 2048},
      {2048, 1, 2048},
  };
  for (const auto& c : cases) {
    // Puts back what the previous case stripped, so that each case starts with all 2100 rows
    // selectable. In the first case there is nothing to restore.
    ASSERT_TRUE(revert(*db_, 2048, options()));
    auto report = reembed_all(*db_, c.batch_size, c.max_batches, options());
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(report->processed, c.processed) << c.batch_size << " x " << c.max_batches;
    EXPECT_EQ(report->remaining, 2100 - c.processed) << c.batch_size << " x " << c.max_batches;
  }
}

TEST_F(Reembed, ProgressLinePerBatchAndCheckpointsAfterEveryEighthAndAtTheEnd) {
  // 20 batches of 16. Checkpoints come after batches 8 and 16 and once more at the end, so the
  // list has 20 lines and 3 checkpoints.
  legacy_chunks(20 * 16);
  auto report = reembed_all(*db_, 16, 100000, options());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->processed, 320u);
  EXPECT_EQ(report->remaining, 0u);
  std::vector<std::string> want;
  for (int n = 1; n <= 20; ++n) {
    want.push_back(
        fmt::format("[reembed] batch {}: 16 rewritten, 0 no-op ({} total this run)", n, n * 16));
    if (n == 8 || n == 16) want.push_back("checkpoint");
  }
  want.push_back("checkpoint");
  EXPECT_EQ(events, want);
}

TEST_F(Reembed, AFailedEmbeddingLeavesEarlierBatchesWrittenAndTheRerunResumesThere) {
  legacy_chunks(5 * 16);
  // Each batch makes one call here, so batches 1 and 2 are stored, 2 x 16 = 32 rows, and c0032 is
  // the first row of the batch that fails.
  model.fail_call = 3;
  auto failed = reembed_all(*db_, 16, 100000, options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(),
            "reembed embed_batch failed (batch untouched, rerun to resume): model went away");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE legacy_text IS NOT NULL"), "32");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings WHERE model = 'model-new'"), "32");
  // Batch 3 untouched: its first row as it was.
  EXPECT_EQ(column("text", "c0032"), "- [DONE] shipped change 32");
  EXPECT_EQ(column("legacy_text", "c0032"), "NULL");
  EXPECT_EQ(vector_of("c0032"), "0000803F model-old");

  // The call counter is not reset, but it is at least 1 whenever it is compared, so 0 turns the
  // failure off.
  model.fail_call = 0;
  model.batches.clear();
  auto rerun = reembed_all(*db_, 16, 100000, options());
  ASSERT_TRUE(rerun) << rerun.error().chain();
  // 80 rows less the 32 already shadowed leaves 48. The shadow itself is the record of progress,
  // so the rerun needs no saved position.
  EXPECT_EQ(*rerun,
            (ReembedReport{.processed = 48, .rewritten = 48, .unchanged = 0, .remaining = 0}));
  ASSERT_FALSE(model.batches.empty());
  // The model is given the stripped text, and the first one belongs to c0032, where the failed run
  // stopped.
  EXPECT_EQ(model.batches[0].front(), "shipped change 32");
}

// Rows a and c are changed by the strip and b is not, so the revert restores 2 texts but must
// clear 3 shadows.
TEST_F(Reembed, RevertRestoresEveryRewrittenTextAndClearsAllShadows) {
  chunk("a", "- [DONE] first");
  chunk("b", "- [FOO] no-op");
  chunk("c", "- project:x | [DECISION] third");
  ASSERT_TRUE(reembed_all(*db_, 256, 100000, options()));
  events.clear();
  auto restored = revert(*db_, 256, options());
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(*restored, 2u);
  EXPECT_EQ(texts(*db_, "SELECT text FROM memory_chunks ORDER BY rowid"),
            (std::vector<std::string>{"- [DONE] first", "- [FOO] no-op",
                                      "- project:x | [DECISION] third"}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE legacy_text IS NOT NULL"), "0");
  // The vector is computed again from the restored text and carries the current model's name. A
  // revert does not bring back the old blob.
  EXPECT_EQ(vector_of("a"), hex(fake_vector("- [DONE] first", kDocRole)) + " model-new");
  EXPECT_EQ(events,
            (std::vector<std::string>{"[reembed] revert: 2 restored so far…", "checkpoint"}));
  // And the legacy rows are selected afresh.
  auto report = reembed_all(*db_, 256, 100000, options());
  ASSERT_TRUE(report);
  // All three, the no-op row included, since its cleared shadow makes it match the filter again.
  EXPECT_EQ(report->processed, 3u);
}

// Without shadows there is nothing to fetch, so the model is not called and the old vector stays.
TEST_F(Reembed, RevertOnANeverProcessedFileWritesNothing) {
  chunk("a", "- [DONE] first");
  const auto before = testing::row_counts(*db_);
  auto restored = revert(*db_, 256, options());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 0u);
  EXPECT_EQ(model.calls, 0);
  EXPECT_EQ(column("text", "a"), "- [DONE] first");
  EXPECT_EQ(vector_of("a"), "0000803F model-old");
}

TEST_F(Reembed, SwapMovesChunkAndKeyVectorsOfEveryKindAndLeavesTextsAlone) {
  chunk("a", "first fact");
  chunk("b", "second fact", true, "model-new");  // already current
  // A swap replaces vectors that exist and does not create missing ones, so this chunk must end
  // without a vector row.
  chunk("bare", "no vector", false);
  key("a#q0", "a", "question", "what was first?");
  key("a#card", "a", "card", "card routing question");
  // Its chunk is current but the key is not. Keys are chosen by their own model, which makes 3
  // keys against 1 chunk.
  key("b#self", "b", "self", "second fact");
  // Taken before the swap so that the mirror can be compared as a whole afterwards.
  const auto fts_before = texts(*db_, "SELECT text FROM memory_key_fts ORDER BY text");

  auto report = swap_model(*db_, 256, 100000, options());
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(*report, (SwapReport{.chunks_migrated = 1, .keys_migrated = 3, .remaining = 0}));
  EXPECT_EQ(vector_of("a"), hex(fake_vector("first fact", kDocRole)) + " model-new");
  EXPECT_EQ(vector_of("bare"), "<0 rows>");
  for (const auto& [id, text] :
       std::vector<std::pair<std::string, std::string>>{{"a#q0", "what was first?"},
                                                        {"a#card", "card routing question"},
                                                        {"b#self", "second fact"}})
    EXPECT_EQ(
        one(*db_, fmt::format(
                      "SELECT text || ' ' || hex(embedding) || ' ' || model FROM memory_chunk_keys "
                      "WHERE id = '{}'",
                      id)),
        text + " " + hex(fake_vector(text, kQueryRole)) + " model-new")
        << id;
  EXPECT_EQ(texts(*db_, "SELECT text FROM memory_chunks ORDER BY rowid"),
            (std::vector<std::string>{"first fact", "second fact", "no vector"}));
  // Each key is written anew, its mirror row with it.
  EXPECT_EQ(texts(*db_, "SELECT f.text FROM memory_key_fts f JOIN memory_chunk_keys k ON k.rowid = "
                        "f.rowid ORDER BY f.text"),
            fts_before);
  EXPECT_EQ(events, (std::vector<std::string>{"[reembed] swap-model chunks: 1 migrated so far…",
                                              "[reembed] swap-model keys: 3 migrated so far…",
                                              "checkpoint"}));
}

// A cache loaded before a pass serves what the pass wrote at its next scan,
// well inside its maximum age: the strip's new chunk vectors, the swapped
// key vectors for a query of the new model, and none of the moved keys for
// a query of the old one.
TEST_F(Reembed, TheVectorCacheServesWhatAPassRewroteAtItsNextScan) {
  const auto stored = [&](const std::string& id, const std::vector<float>& v) {
    testing::exec(*db_, fmt::format("INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, "
                                    "model) VALUES ('{}', X'{}', 'model-new')",
                                    id, hex(v)));
  };
  chunk("a", "- [DONE] shipped the parser", false);
  chunk("b", "plain fact", false);
  // The vector comes from another text on purpose. A cache that missed the rewrite would go on
  // serving it and score below 1 against the stripped text.
  stored("a", fake_vector("an older vector", kDocRole));
  stored("b", fake_vector("plain fact", kDocRole));
  key("a#q0", "a", "question", "what was shipped?");
  key("b#q0", "b", "question", "which fact?");
  // Already on the new model, so the swap moves two keys and leaves this one. It is inserted by
  // hand because key() stamps the old model, and its mirror row follows for the same reason.
  testing::exec(*db_, fmt::format("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, "
                                  "embedding, model) VALUES ('b#self', 'b', 'self', 'plain fact', "
                                  "X'{}', 'model-new')",
                                  hex(fake_vector("plain fact", kQueryRole))));
  testing::exec(*db_, "INSERT INTO memory_key_fts (rowid, chunk_id, text) SELECT rowid, chunk_id, "
                      "text FROM memory_chunk_keys WHERE id = 'b#self'");

  VectorCache fresh_model, old_model;
  db_->with([&](db::Connection& c) {
    // Both caches are filled before the passes run, which is what makes stale contents possible
    // later in the test.
    ASSERT_TRUE(fresh_model.refresh(c, 900, "model-new"));
    ASSERT_TRUE(old_model.refresh(c, 900, "model-old"));
    auto old_keys = old_model.scan_key_vectors(c, "model-old", std::vector<float>{1.0f});
    ASSERT_TRUE(old_keys);
    // Two old keys, one for chunk a and one for chunk b. The query has one component because the
    // old key blobs do.
    EXPECT_EQ(old_keys->size(), 2u);
  });

  auto stripped = reembed_all(*db_, 256, 100, options());
  ASSERT_TRUE(stripped) << stripped.error().chain();
  ASSERT_EQ(stripped->rewritten, 1u);
  db_->with([&](db::Connection& c) {
    const auto want = fake_vector("shipped the parser", kDocRole);
    auto scan = fresh_model.scan_chunk_vectors(c, "model-new", want, 1, nullptr);
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->hits.size(), 1u);
    // The top hit must be a with a score near 1, which means the cache compared the query with the
    // vector of the stripped text.
    EXPECT_EQ(scan->hits[0].chunk_id, "a");
    EXPECT_NEAR(scan->hits[0].score, 1.0, 1e-6);
  });

  auto swapped = swap_model(*db_, 256, 100, options());
  ASSERT_TRUE(swapped) << swapped.error().chain();
  ASSERT_EQ(swapped->keys_migrated, 2u);
  db_->with([&](db::Connection& c) {
    auto keys = fresh_model.scan_key_vectors(c, "model-new",
                                             fake_vector("what was shipped?", kQueryRole));
    ASSERT_TRUE(keys);
    // Key results are looked up by chunk id, not key id, and carry the text of the key that
    // matched.
    ASSERT_TRUE(keys->contains("a"));
    EXPECT_EQ(keys->at("a").text, "what was shipped?");
    EXPECT_NEAR(keys->at("a").score, 1.0, 1e-6);
    auto old_keys = old_model.scan_key_vectors(c, "model-old", std::vector<float>{1.0f});
    // The old cache may answer with an error or with no keys; what it must not do is return a key
    // that has moved.
    EXPECT_TRUE(!old_keys || old_keys->empty());
  });
  // The key mirror moved with its rows.
  EXPECT_EQ(texts(*db_, "SELECT k.id || ' ' || f.text FROM memory_chunk_keys k JOIN memory_key_fts "
                        "f ON f.rowid = k.rowid ORDER BY k.id"),
            (std::vector<std::string>{"a#q0 what was shipped?", "b#q0 which fact?",
                                      "b#self plain fact"}));
}

TEST_F(Reembed, ASwapCutShortCountsWhatIsLeftInBothTables) {
  legacy_chunks(40);
  for (int i = 0; i < 20; ++i)
    key(fmt::format("c{:04}#q0", i), fmt::format("c{:04}", i), "question", "q?");
  auto report = swap_model(*db_, 16, 1, options());
  ASSERT_TRUE(report) << report.error().chain();
  // The limit of one batch holds for the chunk loop and the key loop separately: 40 - 16 = 24
  // chunks and 20 - 16 = 4 keys are left.
  EXPECT_EQ(*report, (SwapReport{.chunks_migrated = 16, .keys_migrated = 16, .remaining = 24 + 4}));
  EXPECT_EQ(remaining_swap_count(*db_, "model-new"), 28u);

  auto rest = swap_model(*db_, 16, 100000, options());
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (SwapReport{.chunks_migrated = 24, .keys_migrated = 4, .remaining = 0}));
}

// The chunk loop runs first and commits its batches, so its work stays in place when the key loop
// fails.
TEST_F(Reembed, SwapWithoutAKeyTableFailsInTheKeyLoopAfterTheChunks) {
  chunk("a", "first fact");
  auto report = swap_model(*db_, 256, 100000, options());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(), "no such table: memory_chunk_keys");
  EXPECT_EQ(vector_of("a"), hex(fake_vector("first fact", kDocRole)) + " model-new");
  // The count alone skips the table that is not there.
  vector("a", "model-old");
  // The chunk was set back to the old model, so its vector table gives 1 and the absent key table
  // adds 0, where the swap itself reported an error.
  EXPECT_EQ(remaining_swap_count(*db_, "model-new"), 1u);
}

TEST_F(Reembed, SwapKeyEmbeddingFailureNamesTheKeyLoop) {
  chunk("a", "first fact");
  key("a#q0", "a", "question", "what?");
  // Call 1 embeds the chunk and call 2 the key, so the number picks the loop that fails.
  model.fail_call = 2;
  auto report = swap_model(*db_, 256, 100000, options());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(),
            "swap-model key embed failed (batch untouched, rerun to resume): model went away");
  model.fail_call = 1;
  model.calls = 0;
  // The first swap already moved this chunk. Without an old vector the chunk loop would have no
  // work, and call 1 would belong to the keys.
  vector("a", "model-old");
  auto chunks = swap_model(*db_, 256, 100000, options());
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().chain(),
            "swap-model embed failed (batch untouched, rerun to resume): model went away");
  EXPECT_EQ(vector_of("a"), "0000803F model-old");
}

TEST_F(Reembed, AModelThatAnswersTooFewVectorsLeavesTheBatchUnwritten) {
  chunk("a", "- [DONE] first");
  chunk("b", "- [DONE] second");
  // Two texts get one vector back. The pass notices this itself, before the batch write and its
  // own length check.
  model.drop_last = true;
  auto report = reembed_all(*db_, 256, 100000, options());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(),
            "reembed embed_batch failed (batch untouched, rerun to resume): the model returned 1 "
            "vectors for 2 texts");
  // ifnull turns an unset shadow into a dash, since joining a NULL into the string would make the
  // whole result NULL.
  EXPECT_EQ(
      texts(*db_,
            "SELECT text || ' ' || ifnull(legacy_text, '-') FROM memory_chunks ORDER BY rowid"),
      (std::vector<std::string>{"- [DONE] first -", "- [DONE] second -"}));
}

TEST_F(Reembed, WithoutTheEmbedderEveryPassRefusesAndTouchesNothing) {
  chunk("a", "- [DONE] first");
  // With the key tables in place, a refused swap can only come from the embedder and not from a
  // table that is absent.
  ASSERT_TRUE(keygen::ensure_key_tables_locked(*db_));
  model.usable = false;
  const auto before = testing::row_counts(*db_);
  // Row counts would miss an update in place, so the contents are kept as well.
  const auto dump = texts(*db_, "SELECT id || text || ifnull(legacy_text, '-') FROM memory_chunks");

  auto reembedded = reembed_all(*db_, 256, 100000, options());
  ASSERT_FALSE(reembedded);
  EXPECT_EQ(reembedded.error().chain(),
            "mem reembed requires the embedder (ORT_DYLIB_PATH unset) — refusing to strip without "
            "re-embedding");
  auto swapped = swap_model(*db_, 256, 100000, options());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().chain(),
            "mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)");
  auto reverted = revert(*db_, 256, options());
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().chain(),
            "mem reembed --revert requires the embedder (ORT_DYLIB_PATH unset)");

  EXPECT_EQ(model.calls, 0);
  // No progress line and no checkpoint either: the refusal comes before the first batch.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(testing::row_counts(*db_), before);
  EXPECT_EQ(texts(*db_, "SELECT id || text || ifnull(legacy_text, '-') FROM memory_chunks"), dump);
  EXPECT_EQ(vector_of("a"), "0000803F model-old");
}

// The lock is taken in this same process, so the refusal names the test's own pid. It also shows
// that the lock works between two holders in one process.
TEST_F(Reembed, ASecondPassOnTheSameFileIsRefusedWhileOneHoldsTheLock) {
  chunk("a", "- [DONE] first");
  auto held = take_pass_lock(dir_.path());
  ASSERT_TRUE(held) << held.error().chain();
  const std::string refusal = fmt::format(
      "another mem reembed pass is running on this memory.db (pid {}); try again when it has "
      "finished",
      ::getpid());
  auto reembedded = reembed_all(*db_, 256, 100000, options());
  ASSERT_FALSE(reembedded);
  EXPECT_EQ(reembedded.error().chain(), refusal);
  auto swapped = swap_model(*db_, 256, 100000, options());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().chain(), refusal);
  auto reverted = revert(*db_, 256, options());
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().chain(), refusal);
  // An unset shadow shows that none of the three refused passes got as far as this row.
  EXPECT_EQ(column("legacy_text", "a"), "NULL");

  held->release();
  // The same call that was refused above now succeeds, so the lock was the only obstacle.
  EXPECT_TRUE(reembed_all(*db_, 256, 100000, options()));
  // A pass that ended let go of the lock.
  EXPECT_TRUE(take_pass_lock(dir_.path()));
}

TEST_F(Reembed, ASearchOnAHalfSwappedVaultComparesOnlyVectorsOfItsQueryModel) {
  // 32 chunks whose old vectors equal the query exactly; a swap of one
  // batch gives the first 16 new vectors that only resemble it.
  for (int i = 0; i < 32; ++i) {
    chunk(fmt::format("c{:02}", i), fmt::format("fact number {}", i), false);
    // Four floats of 1.0, the same as the query below. If models were mixed, these old vectors
    // would be the best match for a query of the new model.
    testing::exec(
        *db_,
        fmt::format("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c{:02}', "
                    "X'0000803F0000803F0000803F0000803F', 'model-old')",
                    i));
  }
  // One file each, so the per-source cap keeps them all.
  testing::exec(*db_, "UPDATE memory_chunks SET path = 'memory/' || id || '.md'");
  ASSERT_TRUE(keygen::ensure_key_tables_locked(*db_));
  // One batch of 16 in rowid order, which is insertion order here, so c00 to c15 move and c16 to
  // c31 stay.
  auto first = swap_model(*db_, 16, 1, options());
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->remaining, 16u);

  const std::vector<float> query = {1.0f, 1.0f, 1.0f, 1.0f};
  auto search = [&](const std::string& query_model) {
    // Each search gets a new cache, so nothing loaded for one model can carry over to the next
    // search.
    VectorCache cache;
    search::HybridSearchParams p;
    p.query = "zzqx";  // no keyword hit: only the vector legs answer
    // More than the 32 chunks there are, so the result limit cannot hide a chunk that should have
    // been found.
    p.top_k = 40;
    p.browse = true;
    p.fast = true;
    p.query_embedding = query;
    p.query_model = query_model;
    p.vector_cache = &cache;
    search::SearchTimings timings;
    std::set<std::string> ids;
    for (const auto& r : search::hybrid_search_locked(*db_, p, timings)) ids.insert(r.chunk_id);
    return ids;
  };
  std::set<std::string> migrated, old;
  for (int i = 0; i < 16; ++i) migrated.insert(fmt::format("c{:02}", i));
  for (int i = 16; i < 32; ++i) old.insert(fmt::format("c{:02}", i));
  // The two results split the chunks with no overlap: each query sees the 16 vectors of its own
  // model and none of the others.
  EXPECT_EQ(search("model-new"), migrated);
  EXPECT_EQ(search("model-old"), old);

  auto rest = swap_model(*db_, 16, 100000, options());
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->chunks_migrated, 16u);
  EXPECT_EQ(rest->remaining, 0u);
  std::set<std::string> all = migrated;
  all.insert(old.begin(), old.end());
  // After the rest has moved, a query of the new model finds all 32, so the earlier gap came from
  // the unfinished swap.
  EXPECT_EQ(search("model-new"), all);
}

}  // namespace
}  // namespace orv::memory::reembed
