// The idle unload loops on a clock that moves a minute per wake-up, over
// fake models in the real slots; and the warm-up that loads them.
#include "daemon/idle_unload.h"

#include <gtest/gtest.h>

#include "daemon/warm_models.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/reranker_seams.h"
#include "support/fake_models.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"

namespace orv::daemon {
namespace {

namespace embeddings = memory::embeddings;
namespace search = memory::search;
using orv::testing::ScopedEnv;
using Instant = std::chrono::steady_clock::time_point;

// Starts at `start`; each sleep moves a minute on and runs `at_wake` with
// the wake-up's number (1, 2, …); the loop ends after `wakes` wake-ups.
struct MinuteClock {
  Instant start;
  int wakes;
  std::function<void(int)> at_wake = [](int) {};
  int woken = 0;
  IdleLoopClock clock() {
    return {[this] {
              if (woken == wakes) return false;
              ++woken;
              at_wake(woken);
              return true;
            },
            [this] { return start + std::chrono::minutes(woken); }};
  }
};

class IdleUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    embeddings::reset_embeddings_for_testing();
    search::reset_reranker_for_testing();
    auto log = std::make_shared<orv::testing::FakeEmbedLog>();
    embeddings::set_embedder_loader([this, log](const embed_runner::ModelSpec&,
                                                const embed_runner::LoadSettings&)
                                        -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
      ++loads_;
      return std::make_unique<orv::testing::FakeEmbedder>(log, orv::testing::FakeEmbedderOptions{});
    });
    search::set_cross_encoder_loader(
        [](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
            -> Result<std::unique_ptr<embed_runner::CrossEncoder>> {
          return std::make_unique<orv::testing::FakeCrossEncoder>();
        });
  }
  void TearDown() override {
    embeddings::set_embedder_loader({});
    search::set_cross_encoder_loader({});
    embeddings::reset_embeddings_for_testing();
    search::reset_reranker_for_testing();
  }
  // Loads both embedding slots; the last use is now.
  void use_both() {
    const std::vector<std::string> one = {"a"};
    ASSERT_TRUE(embeddings::embed_single("a").has_value());
    ASSERT_TRUE(embeddings::embed_texts(one, "").has_value());
  }

  orv::testing::TempDir dir_;
  ScopedEnv cache_{"ORV_MODEL_CACHE_DIR", dir_.path().c_str()};
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "bge-small"};
  ScopedEnv idle_{"ORV_MEMORY_MODEL_IDLE_SECS", nullptr};
  ScopedEnv root_{"ORV_MEMORY_ROOT", dir_.path().c_str()};
  int loads_ = 0;
};

TEST_F(IdleUnload, EmbeddingModelsUnloadOnceAfterTheIdleTimeAndReloadOnUse) {
  ::testing::internal::CaptureStderr();
  use_both();
  ::testing::internal::GetCapturedStderr();
  const auto used = embeddings::last_embed_use();
  ASSERT_TRUE(used);
  MinuteClock minutes{*used, 4};
  std::vector<std::pair<bool, bool>> loaded_at_wake;  // before the wake-up's check
  minutes.at_wake = [&](int) {
    loaded_at_wake.emplace_back(embeddings::default_model_loaded(),
                                embeddings::memory_model_loaded());
  };
  ::testing::internal::CaptureStderr();
  embed_idle_unloader(120, minutes.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] embedding model unloaded (idle >120s)\n"
            "[qo daemon] memory embedding model unloaded (idle >120s)\n");
  // Loaded through the first wake-up (60 s), unloaded at the second (120 s).
  const std::vector<std::pair<bool, bool>> expected = {
      {true, true}, {true, true}, {false, false}, {false, false}};
  EXPECT_EQ(loaded_at_wake, expected);
  EXPECT_FALSE(embeddings::last_embed_use().has_value());

  use_both();
  EXPECT_EQ(loads_, 4);
  EXPECT_TRUE(embeddings::default_model_loaded());
}

TEST_F(IdleUnload, OnlyLoadedModelsAreNamed) {
  ScopedEnv none("ORV_MEMORY_EMBED_MODEL", "minilm");
  ASSERT_TRUE(embeddings::embed_single("a").has_value());
  MinuteClock minutes{*embeddings::last_embed_use(), 3};
  ::testing::internal::CaptureStderr();
  embed_idle_unloader(60, minutes.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] embedding model unloaded (idle >60s)\n");
}

TEST_F(IdleUnload, TheSettingOverridesTheDaemonsValueAndZeroNeverUnloads) {
  struct Case {
    const char* setting;
    std::uint64_t given;
    std::uint64_t secs;
  };
  for (const Case c : {Case{"0", 120, 0}, Case{"+30", 120, 30}, Case{"abc", 120, 120},
                       Case{" 30", 120, 120}, Case{nullptr, 0, 0}}) {
    ScopedEnv idle("ORV_MEMORY_MODEL_IDLE_SECS", c.setting);
    EXPECT_EQ(idle_secs(c.given), c.secs) << (c.setting ? c.setting : "(unset)");
  }

  use_both();
  ScopedEnv off("ORV_MEMORY_MODEL_IDLE_SECS", "0");
  for (auto* loop : {&embed_idle_unloader, &reranker_idle_unloader}) {
    MinuteClock minutes{*embeddings::last_embed_use(), 100};
    loop(120, minutes.clock());
    EXPECT_EQ(minutes.woken, 0);  // returned without sleeping
  }
  EXPECT_TRUE(embeddings::default_model_loaded());
}

TEST_F(IdleUnload, TheRerankerUnloadsAfterItsOwnLastUse) {
  // A reranker that is not loaded gives no line, however old its last use.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(search::rerank("q", std::vector<std::string>{"p"}).has_value());
  ASSERT_TRUE(search::unload_reranker());
  ::testing::internal::GetCapturedStderr();
  const auto used = search::reranker_last_use();
  ASSERT_TRUE(used);
  {
    MinuteClock minutes{*used, 3};
    ::testing::internal::CaptureStderr();
    reranker_idle_unloader(60, minutes.clock());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(search::rerank("q", std::vector<std::string>{"p"}).has_value());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(search::reranker_ready());
  // Embedding use does not keep the reranker loaded.
  use_both();
  MinuteClock minutes{*search::reranker_last_use(), 3};
  ::testing::internal::CaptureStderr();
  reranker_idle_unloader(120, minutes.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] reranker model unloaded (idle >120s)\n");
  EXPECT_FALSE(search::reranker_ready());
  EXPECT_FALSE(search::reranker_last_use().has_value());
  EXPECT_TRUE(embeddings::default_model_loaded());
}

TEST_F(IdleUnload, WarmUpLoadsWhatIsConfiguredOnlyWithTheLibrary) {
  {
    ScopedEnv unset("ORT_DYLIB_PATH", nullptr);
    EXPECT_EQ(warm_embedding_models(), Result<bool>(false));
    EXPECT_EQ(loads_, 0);
  }
  ScopedEnv lib("ORT_DYLIB_PATH", dir_.write("libonnxruntime.so.1", "x").c_str());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(warm_embedding_models().has_value());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(embeddings::default_model_loaded());
  EXPECT_TRUE(embeddings::memory_model_loaded());
  embeddings::reset_embeddings_for_testing();
  ScopedEnv none("ORV_MEMORY_EMBED_MODEL", "minilm");
  ASSERT_TRUE(warm_embedding_models().has_value());
  EXPECT_FALSE(embeddings::memory_model_loaded());

  embeddings::reset_embeddings_for_testing();
  embeddings::set_embedder_loader(
      [](const embed_runner::ModelSpec&,
         const embed_runner::LoadSettings&) -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        return fail("gone");
      });
  auto warm = warm_embedding_models();
  ASSERT_FALSE(warm);
  EXPECT_EQ(warm.error().chain(), "Failed to init TextEmbedder: gone");
}

}  // namespace
}  // namespace orv::daemon
