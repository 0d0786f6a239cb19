// The reranker around a fake cross-encoder: model choice, the switch, the
// order of results, the failure memo and the daemon's background mode.
#include "memory/reranker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/reranker_seams.h"
#include "support/fake_models.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;
using Loaded = Result<std::unique_ptr<embed_runner::CrossEncoder>>;

// Polls every 5 ms, up to 2000 times, so a background load gets at least ten seconds before the
// test fails. The assertion leaves only this helper: the calling test goes on after a timeout.
void wait_until_idle() {
  for (int i = 0; i < 2000 && reranker_loading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(reranker_loading());
}

// Counts overlapping matches too, because each search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// The model slot, the remembered failure and background mode belong to the process, so the fixture
// resets them on both sides of every test. Without that, one test's failed load would answer the
// next test's requests.
class Reranker : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_reranker_for_testing();
    embeddings::reset_embeddings_for_testing();
    use_loader([] { return Loaded(std::make_unique<orv::testing::FakeCrossEncoder>()); });
  }
  // The order matters. A background load calls a lambda that holds `this`, so the thread has to
  // finish before the fixture goes away, and the lambda is replaced before the reset so nothing
  // later can reach a dead fixture.
  void TearDown() override {
    wait_until_idle();
    set_cross_encoder_loader({});
    reset_reranker_for_testing();
    embeddings::reset_embeddings_for_testing();
  }
  // Every load runs `make`; `loads_` counts them.
  void use_loader(std::function<Loaded()> make) {
    // Keeps the arguments of the latest load for the tests to inspect. Only the counter is atomic,
    // so read `settings_` after the load has finished.
    set_cross_encoder_loader(
        [this, make = std::move(make)](const embed_runner::ModelSpec& spec,
                                       const embed_runner::LoadSettings& settings) {
          ++loads_;
          spec_ = spec;
          settings_ = settings;
          return make();
        });
  }
  // Folds both outcomes into one string, so a single comparison checks either the whole error
  // chain or, as "reranked", success.
  std::string rerank_error(const std::vector<std::string>& passages) {
    auto r = rerank("alpha beta", passages);
    return r ? "reranked" : r.error().chain();
  }

  // Members are destroyed in reverse order, so the variables naming these two directories go
  // before the directories do.
  TempDir cache_;
  TempDir root_;
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv root_env_{"ORV_MEMORY_ROOT", root_.path().c_str()};
  ScopedEnv model_env_{"ORV_MEMORY_RERANK_MODEL", nullptr};
  ScopedEnv cpu_env_{"ORV_MEMORY_RERANK_CPU", nullptr};
  // Atomic because in background mode the load thread increments it while the test thread may read
  // it.
  std::atomic<int> loads_{0};
  std::optional<embed_runner::ModelSpec> spec_;
  std::optional<embed_runner::LoadSettings> settings_;
};

TEST_F(Reranker, ModelComesFromTheSettingThenMemoryToml) {
  struct Case {
    const char* env;   // nullptr: unset
    const char* toml;  // nullptr: no memory.toml
    const char* key;
    const char* label;
    const char* folder;
  };
  // The key is trimmed but case-sensitive, so "Jina-Turbo" falls back to bge-base. An unknown key
  // in the environment still beats memory.toml: "bge-large" gives bge-base although the file says
  // bge-v2-m3. Only an unset or blank variable lets the file decide.
  const Case cases[] = {
      {" jina-turbo ", nullptr, "jina-turbo", "jina-turbo (~150 MB)",
       "models--jinaai--jina-reranker-v1-turbo-en"},
      {"Jina-Turbo", nullptr, "bge-base", "bge-base (~1 GB)", "models--BAAI--bge-reranker-base"},
      {"bge-large", "bge-v2-m3", "bge-base", "bge-base (~1 GB)", "models--BAAI--bge-reranker-base"},
      {"  ", " bge-v2-m3 ", "bge-v2-m3", "bge-v2-m3 (~1.1 GB)", nullptr},
      {"  ", " ", "bge-base", "bge-base (~1 GB)", "models--BAAI--bge-reranker-base"},
      {nullptr, nullptr, "bge-base", "bge-base (~1 GB)", "models--BAAI--bge-reranker-base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    ScopedEnv env("ORV_MEMORY_RERANK_MODEL", c.env);
    // Each row starts without the file of the row before, which a row with a null `toml` would
    // otherwise read. The error code keeps a missing file from throwing.
    std::error_code ec;
    fs::remove(root_.path() / "memory.toml", ec);
    if (c.toml)
      root_.write("memory.toml", std::string("[daemon]\nrerank_model = \"") + c.toml + "\"\n");
    const RerankModel model = chosen_rerank_model();
    EXPECT_EQ(rerank_key(model), c.key);
    EXPECT_EQ(rerank_label(model), c.label);
    if (c.folder) {
      EXPECT_EQ(rerank_cache_folder(model), c.folder);
    }
  }
}

TEST(RerankerSwitch, EnvironmentThenLibraryThenProcessors) {
  TempDir dir;
  // A one-byte file is enough for the library to count as usable here, so the test needs no real
  // ONNX Runtime.
  const std::string lib = dir.write("libonnxruntime.so.1", "x").string();
  // Rows that reach the automatic rule depend on the machine, so the expected value is computed
  // the same way. An unknown count is reported as 0 and gives false, in line with the rule that
  // treats 0 as 1.
  const bool automatic = std::thread::hardware_concurrency() >= 8;
  struct Case {
    const char* setting;
    bool library;
    bool enabled;
  };
  // Only the exact strings "0" and "1" are settings. "true", "on" and " 1", which is not trimmed,
  // fall through to the automatic rule, and even "1" cannot enable reranking without a usable
  // library.
  const Case cases[] = {
      {"0", true, false},        {"1", false, false},     {"1", true, true},
      {"true", false, false},    {"on", false, false},    {nullptr, false, false},
      {"true", true, automatic}, {" 1", true, automatic}, {nullptr, true, automatic},
  };
  for (const auto& c : cases) {
    ScopedEnv setting("ORV_MEMORY_RERANKER", c.setting);
    ScopedEnv library("ORT_DYLIB_PATH", c.library ? lib.c_str() : nullptr);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the call because the automatic rule may write its notice on a
    // machine with fewer than eight processors.
    EXPECT_EQ(reranker_enabled(), c.enabled)
        << (c.setting ? c.setting : "(unset)") << " library " << c.library;
    ::testing::internal::GetCapturedStderr();
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(reranker_auto_decision(8));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The second number is the one the notice must name: a count of 0 is reported as 1 core.
  for (const auto& [processors, named] : {std::pair{7u, 7u}, std::pair{0u, 1u}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(reranker_auto_decision(processors));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[qo daemon] reranker auto-disabled: " + std::to_string(named) +
                  " cores < 8 — CPU cross-encoder rerank too slow; using RRF hybrid fusion. Force "
                  "on with "
                  "ORV_MEMORY_RERANKER=1.\n");
  }
}

// The empty list has to return before the slot is touched: a load would raise the counter, and a
// recorded use would make the idle unloader see activity.
TEST_F(Reranker, NoPassagesTouchNothing) {
  EXPECT_TRUE(rerank("q", {}).value().empty());
  EXPECT_EQ(loads_, 0);
  EXPECT_FALSE(reranker_last_use().has_value());
}

TEST_F(Reranker, OrdersByScoreKeepingRequestOrderOnTiesAcrossBatches) {
  // 300 passages span two batches; scores are the query words each holds.
  std::vector<std::string> passages(300, "none");
  passages[3] = "beta";
  passages[7] = "alpha beta";
  passages[260] = "alpha";
  passages[280] = "alpha beta";
  ::testing::internal::CaptureStderr();
  auto scores = rerank("alpha beta", passages);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scores) << scores.error().chain();
  ASSERT_EQ(scores->size(), 300u);
  // Passages 7 and 280 both hold two query words, so the lower index leads; 3 and 260 tie at one
  // the same way, and the zeros follow from index 0. Indices count across the whole request, so
  // sorting batch by batch or restarting the index in the second batch would fail here.
  const std::vector<RerankScore> head = {{7, 2}, {280, 2}, {3, 1}, {260, 1}, {0, 0}, {1, 0}};
  EXPECT_EQ(std::vector<RerankScore>(scores->begin(), scores->begin() + 6), head);
  EXPECT_EQ(scores->back(), (RerankScore{299, 0}));
  EXPECT_TRUE(reranker_last_use().has_value());

  // The cache directory is empty, so the download notice comes first and the loaded line follows
  // once the model is in place.
  EXPECT_EQ(
      err,
      "[reranker] bge-base is not cached yet — fetching it now, once. Memory search works "
      "throughout (keyword "
      "+ vector); reranking joins when the download finishes. Set rerank_model in memory.toml to "
      "\"jina-turbo\" for a ~150 MB model instead of ~1 GB, or ORV_MEMORY_RERANKER=0 to skip "
      "reranking "
      "entirely.\n[qo daemon] reranker loaded: bge-base (~1 GB)\n");
  EXPECT_EQ(settings_->cache_dir, cache_.path());
  EXPECT_EQ(settings_->max_length, 512u);
  // With `ORV_MEMORY_RERANK_CPU` unset a single execution provider is requested; the CoreML test
  // below covers the list of two.
  ASSERT_EQ(settings_->providers.size(), 1u);

  // Reloading after an idle unload does not repeat the cache notice.
  ASSERT_TRUE(unload_reranker());
  EXPECT_FALSE(reranker_ready());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rerank("alpha", passages).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] reranker loaded: bge-base (~1 GB)\n");
  EXPECT_EQ(loads_, 2);
}

TEST_F(Reranker, CachedModelAndCoreMlSwitch) {
  // This one file makes the model count as cached. `SetUp` has cleared the once-per-process
  // notices, so the missing download notice is due to the file and not to an earlier test.
  cache_.write("models--BAAI--bge-reranker-base/refs/main", "rev");
  // The value "0" lengthens the provider list to two, and CoreML has to come first in it.
  ScopedEnv cpu("ORV_MEMORY_RERANK_CPU", "0");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rerank("a", std::vector<std::string>{"a"}).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] reranker loaded: bge-base (~1 GB)\n");
  ASSERT_EQ(settings_->providers.size(), 2u);
  EXPECT_EQ(settings_->providers[0].name, "CoreML");
}

TEST_F(Reranker, AFailedLoadIsReportedIdenticallyWithoutLoadingAgain) {
  struct Case {
    const char* name;
    std::function<Loaded()> load;
    const char* text;
  };
  // An error returned by the loader is prefixed with the model's label, while an exception gets
  // the init-failed prefix. A thrown value that carries no message, such as the `int` here, is
  // reported as "unknown panic".
  const Case cases[] = {
      {"runner error", [] { return Loaded(fail("no files")); },
       "Failed to init reranker bge-base (~1 GB): no files"},
      {"throws", []() -> Loaded { throw std::runtime_error("dlopen failed"); },
       "ONNX/reranker init failed (e.g. dylib load failed): dlopen failed"},
      {"throws no text", []() -> Loaded { throw 1; },
       "ONNX/reranker init failed (e.g. dylib load failed): unknown panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure is remembered for the whole process, so without this reset the second row would
    // get the first row's text and never run its own loader.
    reset_reranker_for_testing();
    loads_ = 0;
    use_loader(c.load);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rerank_error({"p"}), c.text);
    // A working loader is swapped in after the failure, so any retry would succeed and show up as
    // a changed text or a second load.
    use_loader([] { return Loaded(std::make_unique<orv::testing::FakeCrossEncoder>()); });
    EXPECT_EQ(rerank_error({"p"}), c.text);
    EXPECT_EQ(load_reranker().error().chain(), c.text);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loads_, 1);
  }
}

TEST_F(Reranker, BackgroundModeAnswersStillLoadingUntilReady) {
  std::promise<void> release;
  // The loader is stored in a `std::function`, which needs a copyable callable; a plain
  // `std::future` could not be captured. Once released the future stays ready, so the reload later
  // in this test does not block.
  std::shared_future<void> released = release.get_future().share();
  use_loader([released] {
    released.wait();
    return Loaded(std::make_unique<orv::testing::FakeCrossEncoder>());
  });
  set_reranker_background_mode();
  ::testing::internal::CaptureStderr();
  const std::string loading = "reranker is still loading — using keyword + vector order for now";
  EXPECT_EQ(rerank_error({"alpha"}), loading);
  // Concurrent starts while the load runs add no thread.
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) starters.emplace_back(start_reranker_background_load);
  for (auto& t : starters) t.join();
  // The loader is still blocked on the promise, so this answer and the loading flag do not depend
  // on timing.
  EXPECT_EQ(rerank_error({"alpha"}), loading);
  EXPECT_TRUE(reranker_loading());
  release.set_value();
  // The load thread writes its line before it clears the loading flag, so the capture is complete
  // once this wait returns.
  wait_until_idle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The duration varies from run to run, so only the text on either side of it is compared.
  EXPECT_NE(err.find("[qo daemon] reranker ready in "), std::string::npos) << err;
  EXPECT_NE(err.find("ms (off the request path) — reranking on\n"), std::string::npos) << err;
  EXPECT_EQ(rerank_error({"alpha"}), "reranked");
  EXPECT_EQ(loads_, 1);

  // After an idle unload the next request starts the reload and keeps its order.
  ASSERT_TRUE(unload_reranker());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rerank_error({"alpha"}), loading);
  wait_until_idle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rerank_error({"alpha"}), "reranked");
  EXPECT_EQ(loads_, 2);
}

TEST_F(Reranker, ABackgroundFailureIsWrittenOnceAndStaysFailed) {
  use_loader([] { return Loaded(fail("no files")); });
  set_reranker_background_mode();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rerank_error({"alpha"}),
            "reranker is still loading — using keyword + vector order for now");
  wait_until_idle();
  const std::string failed = "Failed to init reranker bge-base (~1 GB): no files";
  EXPECT_EQ(rerank_error({"alpha"}), failed);
  // After a failed load this call must start no thread; the flag staying down and the final load
  // count of 1 both check it.
  start_reranker_background_load();
  EXPECT_FALSE(reranker_loading());
  EXPECT_EQ(rerank_error({"alpha"}), failed);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Two more requests and another start came after the failure, yet the line may appear only once,
  // since the load thread writes it and not the requests.
  EXPECT_EQ(
      count_of(err, "[qo daemon] reranker background load failed (non-fatal): " + failed + "\n"),
      1u)
      << err;
  EXPECT_EQ(loads_, 1);
}

}  // namespace
}  // namespace orv::memory::search
