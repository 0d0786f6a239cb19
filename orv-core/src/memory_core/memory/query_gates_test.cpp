// The query-model guard on real memory files, and the cold-start gate over
// each state of the vector cache.
#include "memory/query_gates.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::search {
namespace {

using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// The whole line with its line feed, because the tests compare everything the guard wrote to
// stderr.
constexpr std::string_view kMismatch =
    "[mem-search] ORV_MEMORY_EMBED_MODEL is set but the vault still has vectors from another model "
    "— run `mem "
    "reembed --swap-model`; queries stay on the base embedder until the drain completes\n";

class QueryModelGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model state is shared by the whole process and outlives a fixture, so it is reset before
    // each test and again after it.
    embeddings::reset_embeddings_for_testing();
    auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = std::move(*db);
    // Lets add() store vectors for chunk ids that have no row in the chunk table.
    orv::testing::exec(*db_, "PRAGMA foreign_keys = OFF");
  }
  void TearDown() override { embeddings::reset_embeddings_for_testing(); }
  // The guard reads only the model column, so a single byte is enough as the embedding.
  void add(std::string_view table, std::string_view id, std::string_view model) {
    orv::testing::exec(*db_, "INSERT INTO " + std::string(table) +
                                 " (chunk_id, embedding, model) VALUES ('" + std::string(id) +
                                 "', x'00', '" + std::string(model) + "')");
  }
  // The verdict and what it wrote.
  std::pair<bool, std::string> guard() {
    ::testing::internal::CaptureStderr();
    const bool ok = query_model_guard(*db_);
    return {ok, ::testing::internal::GetCapturedStderr()};
  }

  // Members are destroyed in reverse order, so the database goes before the directory that holds
  // its file.
  TempDir dir_;
  db::DatabasePtr db_;
  // Set when the fixture is built, so the setting is already in force when SetUp resets the model
  // state.
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "bge-small"};
};

TEST_F(QueryModelGuard, VectorsOfOneModelLetQueriesUseIt) {
  add("memory_embeddings", "a", "bge-small-en-v1.5-q");
  // The guard looks for this table in sqlite_master and checks it only if it is there, so it is
  // created here to have both checks run.
  orv::testing::exec(*db_,
                     "CREATE TABLE memory_chunk_keys (chunk_id TEXT, embedding BLOB, model TEXT)");
  add("memory_chunk_keys", "a", "bge-small-en-v1.5-q");
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{true, ""}));
}

TEST_F(QueryModelGuard, AnotherModelsVectorKeepsQueriesOnTheBaseUntilTheModelChanges) {
  add("memory_embeddings", "a", "bge-small-en-v1.5-q");
  orv::testing::exec(*db_,
                     "CREATE TABLE memory_chunk_keys (chunk_id TEXT, embedding BLOB, model TEXT)");
  // One row of another model is enough for a mismatch, even though the vectors in
  // memory_embeddings all fit.
  add("memory_chunk_keys", "a", "all-MiniLM-L6-v2");
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{false, std::string(kMismatch)}));
  // Decided: the vault is not read again and the line is not repeated.
  orv::testing::exec(*db_, "DELETE FROM memory_chunk_keys");
  // The vault would pass now, but the generation and the model id are the same as before, so the
  // stored verdict is returned and the warning, written only when deciding, does not appear again.
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{false, ""}));
  // A refresh decides again.
  embeddings::refresh_embed_model(std::nullopt, std::nullopt);
  // The new decision finds the key table present but empty, which counts as no mismatch.
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{true, ""}));
  // So does a swap through the setting; the base model is checked as well.
  ScopedEnv base("ORV_MEMORY_EMBED_MODEL", "minilm");
  // The remaining vector was made by the other model, so the base model is refused too, and the
  // new decision writes its own warning.
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{false, std::string(kMismatch)}));
  orv::testing::exec(*db_, "UPDATE memory_embeddings SET model = 'all-MiniLM-L6-v2'");
  // Changed vectors alone do not bring a new decision. Passing through a third model replaces the
  // stored verdict, so the return to minilm below is decided afresh instead of repeating the
  // earlier refusal.
  ScopedEnv gemma("ORV_MEMORY_EMBED_MODEL", "gemma-300m");
  EXPECT_FALSE(guard().first);
  ScopedEnv base_again("ORV_MEMORY_EMBED_MODEL", "minilm");
  EXPECT_EQ(guard(), (std::pair<bool, std::string>{true, ""}));
}

TEST(VectorCacheMode, ColdOnlyWhileALoadRunsAndNothingIsPooled) {
  struct Case {
    const char* name;
    const char* cache_setting;
    const char* cold_stream;
    bool over_cap;
    std::optional<std::size_t> pooled;
    CacheLoader loader;
    bool cold;
  };
  // Only the exact setting "0" turns the cache off, so "00" and "false" still count as on. A pool
  // of 0 vectors is treated like no pool, and a loader whose last load failed counts as cold, just
  // as a running one does.
  const Case cases[] = {
      {"loading", nullptr, nullptr, false, std::nullopt, CacheLoader::Loading, true},
      {"cache off", "0", nullptr, false, std::nullopt, CacheLoader::Loading, false},
      {"00 is not off", "00", nullptr, false, std::nullopt, CacheLoader::Loading, true},
      {"false is not off", "false", nullptr, false, std::nullopt, CacheLoader::Loading, true},
      {"over the cap", nullptr, nullptr, true, std::nullopt, CacheLoader::Loading, false},
      {"pool loaded", nullptr, nullptr, false, 3, CacheLoader::Loading, false},
      {"empty pool", nullptr, nullptr, false, 0, CacheLoader::Loading, true},
      {"streaming while cold", nullptr, "1", false, std::nullopt, CacheLoader::Loading, false},
      {"no load runs", nullptr, nullptr, false, std::nullopt, CacheLoader::Idle, false},
      {"the last load broke", nullptr, nullptr, false, std::nullopt, CacheLoader::Poisoned, true},
  };
  for (const auto& c : cases) {
    ScopedEnv setting("ORV_MEMORY_VECTOR_CACHE", c.cache_setting);
    ScopedEnv stream("ORV_MEMORY_COLD_STREAM", c.cold_stream);
    int asked_loader = 0;
    // The three functions are given by position and must follow the order of the fields in
    // VectorCacheProbe. They refer to this round's case and counter, so a new probe is built for
    // each case.
    const VectorCacheProbe probe{[&] { return c.over_cap; }, [&] { return c.pooled; },
                                 [&] {
                                   ++asked_loader;
                                   return c.loader;
                                 }};
    EXPECT_EQ(vector_cache_mode(probe), c.cold) << c.name;
    // The loader lock is only tried once nothing else decided.
    if (!c.cold && c.loader != CacheLoader::Idle) {
      // The Idle case is left out because there the gate has to ask the loader to learn that no
      // load runs.
      EXPECT_EQ(asked_loader, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace orv::memory::search
