// The bulk vector passes with the process's own models: the tiny
// Gemma-shaped model (which puts different prefixes before queries and
// documents) run by the ONNX Runtime library of the npm package, and the
// gate that refuses every pass without that library.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/reembed.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/tiny_models.h"

namespace orv::memory::reembed {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;

// Runs the passes with the process's own embedder and compares the stored bytes with vectors
// computed directly through the embeddings functions. The fixture seeds short placeholder vectors
// under a model name other than the active one, so the passes have something to replace. The first
// test provides the runtime library and a model in a temporary cache; the second removes the
// library setting and checks that a refused pass leaves the database as it was. Environment
// variables choose library, model and cache, so they must be set before the embedder is used.
std::string hex(const std::vector<float>& v) {
  std::string out;
  // Two upper-case digits per byte, the form SQLite's hex() gives: byte 10 becomes "0A". Stored
  // and computed vectors can then be compared as strings.
  for (unsigned char b : keygen::vector_blob(v)) out += fmt::format("{:02X}", b);
  return out;
}

class ReembedModels : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Done here and again in TearDown, so that embedding state from one test does not reach the
    // next.
    embeddings::reset_embeddings_for_testing();
    // The key table must exist before the insert into memory_chunk_keys below.
    ASSERT_TRUE(keygen::ensure_key_tables_locked(*db_));
    // Only chunk a carries a tag that the strip removes; b is plain text, so the two take
    // different ways through reembed_all.
    testing::exec(
        *db_,
        "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
        "('a', 'memory/a.md', '- [DONE] the cat sat', 'h', 'all-MiniLM-L6-v2'), "
        "('b', 'memory/a.md', 'the dog ran', 'h', 'all-MiniLM-L6-v2');"
        "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES "
        "('a', X'0000803F', 'all-MiniLM-L6-v2'), ('b', X'0000803F', 'all-MiniLM-L6-v2');"
        "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES "
        "('b#q0', 'b', 'question', 'where did the dog run?', X'0000803F', 'all-MiniLM-L6-v2');");
  }
  void TearDown() override { embeddings::reset_embeddings_for_testing(); }

  PassOptions quiet() {
    PassOptions o;
    o.print = [](const std::string&) {};
    return o;
  }
  std::string stored(const std::string& sql) { return testing::one(*db_, sql); }

  testing::TempDir cache_;
  // Declared after `cache_`, whose path it needs: members are initialized in the order of their
  // declaration.
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
};

TEST_F(ReembedModels, ChunksGoToDocumentSpaceAndKeysToQuerySpaceOfTheActiveModel) {
  ScopedEnv lib("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  ScopedEnv gemma("ORV_MEMORY_EMBED_MODEL", "gemma-300m");
  orv::testing::copy_as_catalog_model(cache_.path(), embed_runner::CatalogModel::Gemma300m, "gemma");
  const embeddings::EmbedModelSpec spec = embeddings::active_embed_model();
  ::testing::internal::CaptureStderr();

  // Strips chunk a, embeds it again and stamps it with the active model. Chunk b has no tag and
  // keeps its old vector for the swap.
  auto stripped = reembed_all(*db_, 256, 100000, quiet());
  ASSERT_TRUE(stripped) << stripped.error().chain();
  auto swapped = swap_model(*db_, 256, 100000, quiet());
  ASSERT_TRUE(swapped) << swapped.error().chain();
  // One chunk, not two: a already has the active model from the pass above, so only b is left to
  // move, along with the single key.
  EXPECT_EQ(*swapped, (SwapReport{.chunks_migrated = 1, .keys_migrated = 1, .remaining = 0}));

  // The first text is the stripped form of chunk a. The expected vector must come from it, not
  // from the seeded text with its tag.
  const std::vector<std::string> docs = {"the cat sat", "the dog ran"};
  auto doc_vectors = embeddings::embed_texts(docs, spec.doc_prefix);
  const std::vector<std::string> key = {"where did the dog run?"};
  auto key_vectors = embeddings::embed_queries(key);
  // Computed only for the last check: were both prefixes to give the same vector, the key
  // comparison could not tell queries from documents.
  auto key_as_document = embeddings::embed_texts(key, spec.doc_prefix);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc_vectors && key_vectors && key_as_document);

  EXPECT_EQ(
      stored("SELECT hex(embedding) || ' ' || model FROM memory_embeddings WHERE chunk_id = 'a'"),
      hex((*doc_vectors)[0]) + " " + spec.model_id);
  EXPECT_EQ(
      stored("SELECT hex(embedding) || ' ' || model FROM memory_embeddings WHERE chunk_id = 'b'"),
      hex((*doc_vectors)[1]) + " " + spec.model_id);
  EXPECT_EQ(
      stored("SELECT hex(embedding) || ' ' || model FROM memory_chunk_keys WHERE id = 'b#q0'"),
      hex((*key_vectors)[0]) + " " + spec.model_id);
  // The two spaces differ on this model, so the key was not embedded as a document.
  EXPECT_NE(hex((*key_vectors)[0]), hex((*key_as_document)[0]));
}

TEST_F(ReembedModels, WithoutTheRuntimeEveryPassRefusesAndTheFileIsUnchanged) {
  ScopedEnv lib("ORT_DYLIB_PATH", nullptr);
  const auto counts = testing::row_counts(*db_);
  // Joining with NULL gives NULL, which group_concat leaves out. Without the ifnull, rows that
  // have no shadow text would drop out of the comparison.
  const std::string rows =
      "SELECT group_concat(id || text || ifnull(legacy_text, '-')) FROM memory_chunks";
  const std::string vectors = "SELECT group_concat(hex(embedding) || model) FROM memory_embeddings";
  const std::string before_rows = stored(rows), before_vectors = stored(vectors);

  // The three passes return different result types, so each lambda reduces its own to a Status
  // that one loop can check.
  const struct {
    std::string message;
    std::function<Status()> pass;
  } cases[] = {
      {"mem reembed requires the embedder (ORT_DYLIB_PATH unset) — refusing to strip without "
       "re-embedding",
       [&]() -> Status {
         auto r = reembed_all(*db_, 256, 100000);
         return r ? Status{} : fail(r.error());
       }},
      {"mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)",
       [&]() -> Status {
         auto r = swap_model(*db_, 256, 100000);
         return r ? Status{} : fail(r.error());
       }},
      {"mem reembed --revert requires the embedder (ORT_DYLIB_PATH unset)",
       [&]() -> Status {
         auto r = revert(*db_, 256);
         return r ? Status{} : fail(r.error());
       }},
  };
  for (const auto& c : cases) {
    const Status s = c.pass();
    ASSERT_FALSE(s) << c.message;
    // The whole chain must equal the message, so any added context would fail here.
    EXPECT_EQ(s.error().chain(), c.message);
  }
  EXPECT_EQ(testing::row_counts(*db_), counts);
  EXPECT_EQ(stored(rows), before_rows);
  EXPECT_EQ(stored(vectors), before_vectors);
  // The folder is made while taking the pass lock, so its absence shows that the refusal came
  // before the lock.
  EXPECT_FALSE(fs::exists(dir_.path() / ".orv"));
}

}  // namespace
}  // namespace orv::memory::reembed
