// The warm-up's order of steps and its log lines, with stand-in steps, and
// the prewarm against a real memory.db.
#include "daemon/warm_models.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/vector_cache.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  bool rerank = false;
  std::function<Result<bool>()> warm = [] { return Result<bool>(true); };
  WarmupSteps steps() {
    return WarmupSteps{
        .warm_up =
            [this] {
              calls.push_back("warm");
              return warm();
            },
        .reranker_enabled = [this] { return rerank; },
        .start_reranker_load =
            [this] {
              // Notes the flag as it is at the moment the load starts, which makes the order of
              // the two visible to the test.
              calls.push_back(RERANKER_WARMUP_STARTED.load() ? "rerank(flag set)"
                                                             : "rerank(flag clear)");
            },
        .prewarm =
            [this](const std::filesystem::path& p) {
              calls.push_back("prewarm " + p.filename().string());
            },
        .memory_tag = [] { return std::string("all-MiniLM-L6-v2"); },
    };
  }
};

// The failure case is the one with reranking on, so it also shows that the reranker's load and the
// prewarm follow a failed warm-up.
TEST(ModelWarmup, StepsRunInOrderAndFailuresAreNonFatal) {
  struct Case {
    const char* name;
    std::function<Result<bool>()> warm;
    bool rerank;
    std::string line;  // a regex for the first log line
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"success",
       [] { return Result<bool>(true); },
       false,
       R"(\[qo daemon\] model warmup complete in \d+ms \(memory tag=all-MiniLM-L6-v2\)\n)",
       {"warm", "prewarm memory.db"}},
      {"nothing to load",
       [] { return Result<bool>(false); },
       false,
       R"(\[qo daemon\] model warmup skipped: ONNX Runtime not available, no embedding model loaded\n)",
       {"warm", "prewarm memory.db"}},
      {"failure",
       [] { return Result<bool>(fail("no model")); },
       true,
       R"(\[qo daemon\] model warmup failed \(non-fatal\): no model\n)",
       {"warm", "rerank(flag set)", "prewarm memory.db"}},
      {"panic",
       []() -> Result<bool> { throw std::runtime_error("boom"); },
       false,
       R"(\[qo daemon\] model warmup task panic \(non-fatal\): boom\n)",
       {"warm", "prewarm memory.db"}},
  };
  for (const auto& c : cases) {
    // The flag lasts for the whole process. Without this reset, the failure case would leave it
    // set for the panic case, which expects it clear.
    RERANKER_WARMUP_STARTED = false;
    Recorder r;
    r.warm = c.warm;
    r.rerank = c.rerank;
    ::testing::internal::CaptureStderr();
    model_warmup_task("/tmp/x/memory.db", r.steps());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The pattern has to match all of the captured text, so this also shows that the task wrote no
    // second line.
    EXPECT_TRUE(std::regex_match(err, std::regex(c.line))) << c.name << ": " << err;
    EXPECT_EQ(r.calls, c.calls) << c.name;
    EXPECT_EQ(RERANKER_WARMUP_STARTED.load(), c.rerank) << c.name;
  }
  RERANKER_WARMUP_STARTED = false;
}

TEST(ModelWarmup, APanickingPrewarmEndsTheTaskQuietly) {
  Recorder r;
  auto steps = r.steps();
  // Only the prewarm is replaced. An exception that got out of the task would fail the test by
  // itself, and the check below makes sure its text is not logged.
  steps.prewarm = [](const std::filesystem::path&) { throw std::runtime_error("cache"); };
  ::testing::internal::CaptureStderr();
  model_warmup_task("memory.db", steps);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("cache"), std::string::npos) << err;
}

TEST(ModelWarmup, WithoutTheRuntimeTheRealTaskEndsAtOnce) {
  orv::testing::TempDir dir;
  {
    // The inner block closes this database before the task opens its own read-only connection to
    // the file. One chunk with one embedding gives the prewarm something to load.
    auto db = db::Database::new_memory((dir.path() / "memory.db").string());
    ASSERT_TRUE(db);
    testing::exec(
        **db,
        "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('a', 'm.md', 't', 'h', "
        "'all-MiniLM-L6-v2');"
        "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('a', "
        "X'0000803F0000803F', "
        "'all-MiniLM-L6-v2');");
  }
  // Model state is kept across tests in the process, so it is reset here and again at the end.
  memory::embeddings::reset_embeddings_for_testing();
  // With no library path set, the runtime counts as unusable and the warm-up returns false without
  // loading a model.
  orv::testing::ScopedEnv lib("ORT_DYLIB_PATH", nullptr);
  orv::testing::ScopedEnv model("ORV_MEMORY_EMBED_MODEL", "minilm");
  // Turns reranking off, which is why the flag is still clear at the end.
  orv::testing::ScopedEnv rerank("ORV_MEMORY_RERANKER", "0");
  RERANKER_WARMUP_STARTED = false;
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  model_warmup_task(dir.path() / "memory.db");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The bound is wide on purpose for slow machines; it only has to catch a run that tries to load
  // or waits.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(err.find("model warmup complete"), std::string::npos) << err;
  EXPECT_NE(err.find("[qo daemon] model warmup skipped: ONNX Runtime not available, no embedding "
                     "model loaded\n"),
            std::string::npos)
      << err;
  // The prewarm needs no runtime, so it still runs after the skipped warm-up and its line closes
  // the output.
  EXPECT_TRUE(
      std::regex_search(err, std::regex(R"(\[qo daemon\] vector cache prewarm done in \d+ms\n$)")))
      << err;
  EXPECT_FALSE(RERANKER_WARMUP_STARTED.load());
  // The stored embedding was read from the file, so the cache is ready even though no model was
  // loaded.
  EXPECT_TRUE(memory::VectorCache::instance().is_ready());
  memory::embeddings::reset_embeddings_for_testing();
}

}  // namespace
}  // namespace orv::daemon
