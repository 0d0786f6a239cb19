// The model slots and the reranker on real sessions: the tiny models that
// the build makes (their outputs are functions of the token ids, see
// tests/models/make_models.py), laid out as the hub cache holds them, run by
// the ONNX Runtime library of the npm package.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/reranker_seams.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "support/tiny_models.h"

namespace orv::memory {
namespace {

namespace fs = std::filesystem;
using embed_runner::CatalogModel;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;
using Ids = std::vector<std::int64_t>;

// Token ids of the tiny tokenizer's vocabulary.
constexpr std::int64_t kCls = 2, kSep = 3, kThe = 5, kCat = 6, kDog = 10;

double norm(const std::vector<float>& v) {
  double s = 0;
  for (const float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

// The unit vector with equal parts at `ids` (the mean of their e_i, normalised).
std::vector<float> unit_at(std::size_t dim, const Ids& ids) {
  std::vector<float> v(dim, 0.0f);
  for (const auto id : ids) v[static_cast<std::size_t>(id)] += 1.0f;
  const auto n = static_cast<float>(norm(v));
  for (float& x : v) x /= n;
  return v;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "at " << i;
}

// Thrown from inside a run; not a std::exception, so the runner does not
// turn it into an error result and it escapes the model.
struct SessionFault {};

class TinyModels : public ::testing::Test {
 protected:
  // What the next run of a loaded model does on its way to the session.
  enum class Fault { None, Error, Escape };

  void SetUp() override {
    embeddings::reset_embeddings_for_testing();
    search::reset_reranker_for_testing();
    // The real runner, watched: count the loads and record the ids each run gets.
    embeddings::set_embedder_loader(
        [this](const embed_runner::ModelSpec& spec, const embed_runner::LoadSettings& settings)
            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
          ++loads_;
          auto model = embed_runner::TextEmbedder::load(spec, settings);
          if (model) {
            (*model)->set_input_observer([this](std::span<const Ids> ids) {
              {
                std::lock_guard lock(mu_);
                runs_.emplace_back(ids.begin(), ids.end());
              }
              switch (fault_.load()) {
                case Fault::None:
                  break;
                case Fault::Error:
                  throw std::runtime_error("tokens refused");
                case Fault::Escape:
                  throw SessionFault{};
              }
            });
          }
          return model;
        });
  }
  void TearDown() override {
    for (int i = 0; i < 2000 && search::reranker_loading(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    embeddings::set_embedder_loader({});
    embeddings::reset_embeddings_for_testing();
    search::reset_reranker_for_testing();
  }
  std::vector<Ids> last_run() {
    std::lock_guard lock(mu_);
    return runs_.empty() ? std::vector<Ids>{} : runs_.back();
  }

  TempDir cache_;
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv lib_{"ORT_DYLIB_PATH", orv::testing::ort_library().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  ScopedEnv words_{"ORV_MEMORY_EMBED_MAX_QUERY_WORDS", nullptr};
  std::mutex mu_;
  std::vector<std::vector<Ids>> runs_;
  int loads_ = 0;
  std::atomic<Fault> fault_{Fault::None};
};

// Whether `call` returns within a few seconds on a thread of its own (left
// behind when it does not, so a held lock fails the test instead of hanging it).
bool returns_promptly(std::function<void()> call) {
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  return ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST_F(TinyModels, DefaultModelGivesOneUnitVectorPerTextInOrder) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::MiniLmL6Quantized, "bert");
  const std::vector<std::string> texts = {"dog", "the cat", "cat"};
  auto vectors = embeddings::embed_batch(texts);
  ASSERT_TRUE(vectors) << vectors.error().chain();
  ASSERT_EQ(vectors->size(), 3u);
  expect_near((*vectors)[0], unit_at(384, {kCls, kDog, kSep}));
  expect_near((*vectors)[1], unit_at(384, {kCls, kThe, kCat, kSep}));
  expect_near((*vectors)[2], unit_at(384, {kCls, kCat, kSep}));

  auto single = embeddings::embed_single("the cat");
  ASSERT_TRUE(single);
  expect_near(*single, (*vectors)[1]);

  auto probe = embeddings::swap_probe();
  ASSERT_TRUE(probe) << probe.error().chain();
  EXPECT_TRUE(embeddings::swap_probe_passes(*probe, 384)) << probe->similarity;
  EXPECT_EQ(loads_, 1);
}

TEST_F(TinyModels, GemmaGetsItsPrefixesOnTheTokenIds) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::Gemma300m, "gemma");
  ScopedEnv gemma("ORV_MEMORY_EMBED_MODEL", "gemma-300m");
  const std::vector<std::string> one = {"a"};
  ::testing::internal::CaptureStderr();
  auto doc = embeddings::embed_texts(one, embeddings::active_embed_model().doc_prefix);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc) << doc.error().chain();
  // [CLS] title : none | text : a [SEP]
  EXPECT_EQ(last_run(), (std::vector<Ids>{{kCls, 13, 14, 15, 16, 17, 14, 22, kSep}}));
  ASSERT_EQ(doc->size(), 1u);
  EXPECT_EQ((*doc)[0].size(), 768u);
  EXPECT_NEAR(norm((*doc)[0]), 1.0, 1e-5);

  auto query = embeddings::embed_query("cat");
  ASSERT_TRUE(query) << query.error().chain();
  // [CLS] task : search result | query : cat [SEP]
  EXPECT_EQ(last_run(), (std::vector<Ids>{{kCls, 18, 14, 19, 20, 16, 21, 14, kCat, kSep}}));
  EXPECT_EQ(loads_, 1);
}

TEST_F(TinyModels, ALongQueryKeepsItsLastWords) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::MiniLmL6Quantized, "bert");
  std::string query;
  for (int i = 0; i < 88; ++i) query += "dog ";
  for (int i = 0; i < 512; ++i) query += "cat ";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(embeddings::embed_query(query).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[embed] query capped: 600w -> 512w (ORV_MEMORY_EMBED_MAX_QUERY_WORDS); a caller is "
            "passing a "
            "document as a search query\n");
  const auto run = last_run();
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].size(), 512u);  // and the runner's cut to 512 tokens
  EXPECT_EQ(std::count(run[0].begin(), run[0].end(), kDog), 0);
}

TEST_F(TinyModels, AFailedLoadIsAnsweredAgainWithoutTheRuntime) {
  // The cache is empty and the hub unreachable.
  auto first = embeddings::embed_single("a");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().chain().starts_with("Failed to init TextEmbedder: "))
      << first.error().chain();
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::MiniLmL6Quantized, "bert");
  auto second = embeddings::embed_single("a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(), first.error().chain());
  EXPECT_EQ(loads_, 1);
}

TEST_F(TinyModels, OnlyAFaultThatEscapesTheModelPoisonsItsLock) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::Gemma300m, "gemma");
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::MiniLmL6Quantized, "bert");
  ScopedEnv gemma("ORV_MEMORY_EMBED_MODEL", "gemma-300m");
  const std::vector<std::string> one = {"cat"};
  constexpr std::string_view kMemoryPoisoned =
      "Memory embedding model lock poisoned: poisoned lock: another task failed inside";
  ::testing::internal::CaptureStderr();

  // An error the runner returns leaves the lock healthy.
  fault_ = Fault::Error;
  auto refused = embeddings::embed_texts(one, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "embedding failed: tokens refused");
  fault_ = Fault::None;
  ASSERT_TRUE(embeddings::embed_texts(one, "")) << "an error result poisoned the lock";

  // A fault that escapes while the lock is held poisons it for good.
  fault_ = Fault::Escape;
  EXPECT_EQ(embeddings::embed_texts(one, "").error().chain(), "embedding run aborted: unknown error");
  fault_ = Fault::None;
  EXPECT_EQ(embeddings::embed_texts(one, "").error().chain(), kMemoryPoisoned);
  // The lock was released on the way out: other threads get it at once.
  bool dropped = true;
  std::string on_other_thread;
  EXPECT_TRUE(returns_promptly([&] { dropped = embeddings::unload_memory_model(); }));
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(returns_promptly([&] {
    auto r = embeddings::embed_texts(one, "");
    on_other_thread = r ? "ok" : r.error().chain();
  }));
  EXPECT_EQ(on_other_thread, kMemoryPoisoned);

  // The default model's lock, through its loader.
  fault_ = Fault::Escape;
  EXPECT_EQ(embeddings::embed_batch(one).error().chain(), "embedding run aborted: unknown error");
  fault_ = Fault::None;
  EXPECT_EQ(embeddings::embed_batch(one).error().chain(),
            "Embedding model lock poisoned: poisoned lock: another task failed inside");
  EXPECT_TRUE(returns_promptly([] { embeddings::unload_default_model(); }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loads_, 2);
}

TEST_F(TinyModels, TheCrossEncoderOrdersPassagesByTheirLogits) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::RerankBgeBase, "cross");
  const std::vector<std::string> passages = {"bad", "good good", "the cat", "good"};
  ::testing::internal::CaptureStderr();
  auto scores = search::rerank("query", passages);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] reranker loaded: bge-base (~1 GB)\n");
  ASSERT_TRUE(scores) << scores.error().chain();
  const std::vector<search::RerankScore> expected = {{1, 4.0f}, {3, 2.0f}, {2, 0.0f}, {0, -1.0f}};
  EXPECT_EQ(*scores, expected);
}

TEST_F(TinyModels, InBackgroundModeRequestsRerankOnceTheModelIsReady) {
  orv::testing::copy_as_catalog_model(cache_.path(), CatalogModel::RerankBgeBase, "cross");
  search::set_reranker_background_mode();
  const std::vector<std::string> passages = {"bad", "good"};
  ::testing::internal::CaptureStderr();
  auto early = search::rerank("query", passages);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().chain(),
            "reranker is still loading — using keyword + vector order for now");
  for (int i = 0; i < 2000 && search::reranker_loading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[qo daemon] reranker ready in "), std::string::npos) << err;
  auto later = search::rerank("query", passages);
  ASSERT_TRUE(later) << later.error().chain();
  EXPECT_EQ((*later)[0], (search::RerankScore{1, 2.0f}));
}

}  // namespace
}  // namespace orv::memory
