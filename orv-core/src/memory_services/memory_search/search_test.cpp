// The search entry over real memory.db files: the keyword-only answer when
// no runtime exists, the brand refusal, the timing lines (with the tiny
// embedding model for the hybrid path) and the per-search debug line.
#include "memory_search/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "config/json_record.h"
#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/hybrid_search.h"
#include "memory/reranker_seams.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::memory_search {
namespace {

namespace fs = std::filesystem;
using orv::memory::SearchResult;
using orv::memory::search::SearchTimings;
using orv::testing::exec;
using orv::testing::hex_blob;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Gives each test a memory database, an empty model directory and a known environment. The
// ScopedEnv members set the defaults, and a test overrides one by declaring its own ScopedEnv for
// the same name.
class SearchEntry : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Embedder and reranker state is shared by the whole process, so a model or failure left by an
    // earlier test has to be cleared before this one starts.
    orv::memory::embeddings::reset_embeddings_for_testing();
    orv::memory::search::reset_reranker_for_testing();
  }
  void TearDown() override {
    // A test's loader may capture its locals by reference, as the load counter does. Those locals
    // are gone once the test body returns, so the loaders must be replaced before anything can
    // call them again.
    orv::memory::embeddings::set_embedder_loader({});
    orv::memory::search::set_cross_encoder_loader({});
    orv::memory::embeddings::reset_embeddings_for_testing();
    orv::memory::search::reset_reranker_for_testing();
  }
  // The values are pasted straight into the SQL, so an id or text holding a single quote would
  // break the statement. The hash and model columns get fixed fillers.
  void add(const std::string& id, const std::string& text) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('" + id +
                   "', 'memory/" + id + ".md', '" + text + "', 'h', 'm')");
  }
  // Searches with explain on, the other flags off, and no scope, project or principal.
  std::vector<SearchResult> search(std::string_view query, std::size_t top_k = 5) {
    return memory_search::search(*db_, query, top_k, std::nullopt, std::nullopt, true, false,
                                 false, false, std::nullopt);
  }

  // Must be declared before cache_dir_, whose initialiser takes its path; members are built in
  // order of declaration.
  TempDir models_;
  ScopedEnv debug_{"DEBUG", nullptr};
  ScopedEnv stack_{"ORV_STACK", nullptr};
  ScopedEnv top_k_{"ORV_MEMORY_TOP_K", nullptr};
  ScopedEnv diag_{"ORV_MEMORY_DIAG", nullptr};
  ScopedEnv threshold_{"ORV_MEMORY_DIAG_THRESHOLD_MS", nullptr};
  ScopedEnv embed_model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  ScopedEnv cache_dir_{"ORV_MODEL_CACHE_DIR", models_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv root_{"ORV_MEMORY_ROOT", dir_.path().c_str()};
};

TEST_F(SearchEntry, WithoutRuntimeAnswersFromKeywordsAndLoadsNoModel) {
  ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
  // Both loaders below raise this one counter, so a single check at the end covers the embedder
  // and the cross encoder.
  int loads = 0;
  orv::memory::embeddings::set_embedder_loader(
      [&](const auto&, const auto&) -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        ++loads;
        return fail("no model here");
      });
  orv::memory::search::set_cross_encoder_loader(
      [&](const auto&, const auto&) -> Result<std::unique_ptr<embed_runner::CrossEncoder>> {
        ++loads;
        return fail("no model here");
      });
  add("k1", "the quarterly falcon report");
  add("k2", "unrelated grocery list");
  ScopedEnv debug("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  const auto results = search("falcon report");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only k1 shares words with the query; k2 is there to show that unrelated rows stay out.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].chunk_id, "k1");
  // No query vector existed, so the result carries no vector similarity. The JSON form must still
  // hold the key, with null as its value.
  EXPECT_FALSE(results[0].raw_vector_sim.has_value());
  EXPECT_NE(orv::config::json_record::to_json(results[0]).dump().find("\"raw_vector_sim\":null"),
            std::string::npos);
  EXPECT_EQ(loads, 0);
  // A directory iterator equal to the default one is already at its end, so this checks that
  // nothing was written to the model directory.
  EXPECT_EQ(fs::directory_iterator(models_.path()), fs::directory_iterator());
  EXPECT_NE(err.find("[mem-search] query_words=2 "), std::string::npos) << err;
  // Embedding was never started on this path, so its time is exactly 0 and not merely small.
  EXPECT_NE(err.find(" embed_ms=0 "), std::string::npos) << err;
  EXPECT_NE(err.find(" used_fts_only=true\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[mem-search SLOW]"), std::string::npos) << err;
}

// The runtime is usable here, so the search gets as far as loading a model, and it is the loader
// that fails.
TEST_F(SearchEntry, FailedEmbeddingFallsBackToKeywords) {
  ScopedEnv runtime("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  orv::memory::embeddings::set_embedder_loader(
      [](const auto&, const auto&) -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        // Times are logged in whole milliseconds. The pause makes the failed attempt long enough
        // for the check below that embed_ms is not 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fail("model files missing");
      });
  add("k1", "the quarterly falcon report");
  ScopedEnv debug("DEBUG", "1");
  // With the threshold at 0 speed cannot explain a missing slow line, so its absence below shows
  // that the keyword path does not write it.
  ScopedEnv zero("ORV_MEMORY_DIAG_THRESHOLD_MS", "0");
  ::testing::internal::CaptureStderr();
  const auto results = search("falcon");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].raw_vector_sim.has_value());
  EXPECT_NE(err.find(" used_fts_only=true\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(" embed_ms=0 "), std::string::npos) << err;
  EXPECT_EQ(err.find("model files missing"), std::string::npos) << "the error is dropped: " << err;
  EXPECT_EQ(err.find("[mem-search SLOW]"), std::string::npos) << err;
}

// Covers a missing principal and one that is present but names no member or hub. Both must give no
// results and exactly the same line.
TEST_F(SearchEntry, BrandModeRefusesWithoutAMemberPrincipal) {
  ScopedEnv brand("ORV_STACK", "brand");
  // With no runtime the member search further down is answered by keywords and needs no model.
  ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
  add("k1", "falcon report");
  for (const std::optional<std::string>& principal :
       {std::optional<std::string>(), std::optional<std::string>("principal:self:owner")}) {
    ::testing::internal::CaptureStderr();
    const auto results = memory_search::search(*db_, "falcon", 5, std::nullopt, std::nullopt,
                                               false, false, false, false, principal);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mem-search] refused: brand_mode_requires_member_principal\n");
  }
  const auto member =
      memory_search::search(*db_, "falcon", 5, std::nullopt, std::nullopt, false, false, false,
                            false, "principal:member:alice:m_0123456789abcdef01234567");
  EXPECT_TRUE(member.empty());  // the member owns no rows, but was not refused
}

// Eight rows match and the caller asks for 20, yet the setting of 3 decides the count.
TEST_F(SearchEntry, KeywordOnlyCountAndLegFailure) {
  ScopedEnv no_runtime("ORT_DYLIB_PATH", nullptr);
  for (int i = 0; i < 8; ++i) add("k" + std::to_string(i), "falcon note " + std::to_string(i));
  // The setting applies on this path even when browsing.
  ScopedEnv top("ORV_MEMORY_TOP_K", "3");
  EXPECT_EQ(memory_search::search(*db_, "falcon", 20, std::nullopt, std::nullopt, false, false,
                                  true, false, std::nullopt)
                .size(),
            3u);

  // Removing the keyword table makes the keyword leg fail. The search must then return nothing and
  // report the error on standard error.
  exec(*db_, "DROP TABLE memory_fts");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(search("falcon").empty());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Calling rfind with position 0 tests only the start of the text, so the error has to be the
  // first thing written.
  EXPECT_EQ(err.rfind("[mem-search] fts_search error: ", 0), 0u) << err;
}

TEST_F(SearchEntry, HybridSearchWritesTheSlowLineAtThresholdZero) {
  // The tiny embedding model stands in for the default one, and its own
  // vectors of the chunk texts are stored, so the hybrid path runs.
  orv::testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized,
                                    "bert");
  ScopedEnv runtime("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  // Keeps reranking out of the run, which the rerank_fired=false check below depends on.
  ScopedEnv no_rerank("ORV_MEMORY_RERANKER", "0");
  ScopedEnv streamed("ORV_MEMORY_VECTOR_CACHE", "0");

  const std::vector<std::pair<std::string, std::string>> chunks = {
      {"v1", "the cat sat on the mat"}, {"v2", "the dog is good"}, {"v3", "a b c word"}};
  for (const auto& [id, text] : chunks) {
    add(id, text);
    // Uses the model placed above, so the model files and the runtime path must be set up before
    // this loop.
    auto v = orv::memory::embeddings::embed_single(text);
    ASSERT_TRUE(v) << v.error().chain();
    exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                   hex_blob(*v) + ", 'all-MiniLM-L6-v2')");
  }

  // Set only after the chunks are stored. At 0 the slow line is due however fast the search runs.
  ScopedEnv zero("ORV_MEMORY_DIAG_THRESHOLD_MS", "0");
  ::testing::internal::CaptureStderr();
  const auto results = search("the cat sat");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(results.empty());
  // Tells the hybrid path from the keyword path, whose results have no vector similarity in the
  // tests above.
  EXPECT_TRUE(results[0].raw_vector_sim.has_value());
  // DEBUG is unset in this fixture, so no debug line comes first and the slow line opens the
  // output.
  EXPECT_EQ(err.rfind("[mem-search SLOW] total_ms=", 0), 0u) << err;
  EXPECT_NE(err.find(" unaccounted_ms="), std::string::npos) << err;
  EXPECT_NE(err.find(" query_words=3 "), std::string::npos) << err;
  EXPECT_NE(err.find(" rerank_fired=false "), std::string::npos) << err;

  // Off only for exactly "0".
  for (const auto& [value, written] : {std::pair{"0", false}, std::pair{"off", true}}) {
    ScopedEnv diag("ORV_MEMORY_DIAG", value);
    ::testing::internal::CaptureStderr();
    search("the cat sat");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[mem-search SLOW]") != std::string::npos, written) << value << ": " << err;
  }
}

TEST(SearchTimingLines, UnaccountedTimeSubtractsTheParallelOverlapOnce) {
  SearchTimings t{};
  t.lock_db_ms = 10;
  t.key_pool_ms = 100;
  t.vec_ms = 400;
  t.fts_ms = 350;
  t.overlap_ms = 350;
  t.setup_ms = 20;
  t.rrf_ms = 5;
  t.rerank_ms = 900;  // not a stage of the sum
  // The stages add up to 300 + 10 + 100 + 400 + 350 + 20 + 5 = 1185. Less the overlap of 350 that
  // is 835, and 1200 - 835 = 365. Counting rerank_ms as well would have given 0.
  EXPECT_EQ(unaccounted_ms(1200, 300, t), 365u);
  // Floored at zero both ways.
  EXPECT_EQ(unaccounted_ms(100, 300, t), 0u);
  // Now the overlap of 50 exceeds the only stage, the 10 ms of embedding. The accounted time
  // becomes 0 rather than wrapping, and the whole total of 40 is returned.
  t = {};
  t.overlap_ms = 50;
  EXPECT_EQ(unaccounted_ms(40, 10, t), 40u);
}

TEST(SearchTimingLines, DebugLineOnlyWithDebug) {
  std::vector<SearchResult> results(2);
  // The fifth decimal shows the rounding to four places, and the lower score comes second so that
  // the minimum has to be searched for.
  results[0].score = 0.91234;
  results[1].score = 0.1;
  {
    ScopedEnv debug("DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    log_search_debug(3, 12, 1, 2, 3, 4, 5, 6, 7, results, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // An empty value still counts as set, so both calls below write their line.
  ScopedEnv debug("DEBUG", "");
  ::testing::internal::CaptureStderr();
  // The numbers 1 to 7 differ from one another, so two swapped arguments would show up in the
  // expected text.
  log_search_debug(3, 12, 1, 2, 3, 4, 5, 6, 7, results, false);
  // An empty result list must print both scores as 0.0000 and must not read a first element.
  log_search_debug(0, 0, 0, 0, 0, 0, 0, 0, 0, {}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem-search] query_words=3 total_ms=12 lock_db_ms=1 embed_ms=2 key_pool_ms=3 "
            "vec_ms=4 fts_ms=5 rrf_ms=6 candidates=7 returned=2 min_score=0.1000 "
            "max_score=0.9123 used_fts_only=false\n"
            "[mem-search] query_words=0 total_ms=0 lock_db_ms=0 embed_ms=0 key_pool_ms=0 "
            "vec_ms=0 fts_ms=0 rrf_ms=0 candidates=0 returned=0 min_score=0.0000 "
            "max_score=0.0000 used_fts_only=true\n");
}

}  // namespace
}  // namespace orv::memory_search
