// The model slots and the embedding calls, on a fake runner model: what is
// loaded when, what a failed load leaves behind, which texts reach the
// model, and the lines written on standard error.
#include "memory/embeddings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "memory/embed_seams.h"
#include "support/fake_models.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"

namespace orv::memory::embeddings {
namespace {

using orv::testing::FakeEmbedder;
using orv::testing::FakeEmbedderOptions;
using orv::testing::FakeEmbedLog;
using orv::testing::ScopedEnv;

// Drives the default and the memory embedding slot through a loader that builds fakes, so what was
// loaded and which texts arrived can be read from a shared log. The slots, their remembered
// failures and the loader outlive a single test, so the fixture resets the slots and installs a
// new fake before each test and clears both afterwards. Environment guards point the cache at a
// temporary directory and choose the gemma model, and tests override that choice with a nested
// guard. The tests without the fixture cover model choice, the library path warning and the lock
// errors.
class Embeddings : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_embeddings_for_testing();
    use_fake({});
  }
  void TearDown() override {
    // Some tests install lambdas that capture their own locals by reference. Those locals are gone
    // by now, so the loader has to be replaced before anything else can load through it.
    set_embedder_loader({});
    reset_embeddings_for_testing();
  }

  // Every load builds a fake with `options`; the log records what it saw.
  void use_fake(FakeEmbedderOptions options) {
    // A new log starts the counts at zero, so after a second call in one test log_->loads counts
    // only loads through the new loader. A model already sitting in a slot is not replaced by
    // this.
    log_ = std::make_shared<FakeEmbedLog>();
    set_embedder_loader([log = log_, options](const embed_runner::ModelSpec& spec,
                                              const embed_runner::LoadSettings& settings)
                            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
      ++log->loads;
      log->spec = spec;
      log->settings = settings;
      return std::make_unique<FakeEmbedder>(log, options);
    });
  }

  orv::testing::TempDir dir_;
  // Members are initialised in declaration order, so dir_ must stay above this guard, which reads
  // its path.
  ScopedEnv cache_{"ORV_MODEL_CACHE_DIR", dir_.path().c_str()};
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "gemma-300m"};
  ScopedEnv words_{"ORV_MEMORY_EMBED_MAX_QUERY_WORDS", nullptr};
  std::shared_ptr<FakeEmbedLog> log_;
};

// Surrounding white space, including the ideographic space U+3000, is cut from the setting, but
// letter case counts: "BGE-SMALL" is not recognised and gives MiniLM with empty prefixes, just as
// "minilm" does.
TEST(EmbedChoice, ExplicitSettingPicksTheModel) {
  struct Case {
    const char* value;
    const char* model_id;
    const char* query_prefix;
    const char* doc_prefix;
  };
  const Case cases[] = {
      {" bge-small ", "bge-small-en-v1.5-q",
       "Represent this sentence for searching relevant passages: ", ""},
      {"gemma-300m", "embeddinggemma-300m",
       "task: search result | query: ", "title: none | text: "},
      {"\u3000gemma-300m\n", "embeddinggemma-300m",
       "task: search result | query: ", "title: none | text: "},
      {"BGE-SMALL", "all-MiniLM-L6-v2", "", ""},
      {"minilm", "all-MiniLM-L6-v2", "", ""},
  };
  for (const auto& c : cases) {
    // The variable changes on each pass with no reset in between, so the choice must be read from
    // the environment at the call and not kept from the first one.
    ScopedEnv env("ORV_MEMORY_EMBED_MODEL", c.value);
    const EmbedModelSpec spec = active_embed_model();
    EXPECT_EQ(spec.model_id, c.model_id) << c.value;
    EXPECT_EQ(spec.query_prefix, c.query_prefix) << c.value;
    EXPECT_EQ(spec.doc_prefix, c.doc_prefix) << c.value;
  }
}

// Runs without the fixture and therefore resets by hand at both ends: first so that an earlier
// warning cannot silence this one, last so that the warning given here does not count for later
// tests.
TEST(EmbedChoice, OrtDylibWarnsOncePerProcessAndOnlyForAMissingPath) {
  reset_embeddings_for_testing();
  orv::testing::TempDir dir;
  const auto lib = dir.write("libonnxruntime.so.1", "x");
  {
    // The three guards in this block stack on the same variable, the newest one winning: unset and
    // blank are both unusable but silent, and an existing path is accepted with blanks around it.
    ScopedEnv unset("ORT_DYLIB_PATH", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ort_dylib_usable());
    ScopedEnv blank("ORT_DYLIB_PATH", "  ");
    EXPECT_FALSE(ort_dylib_usable());
    ScopedEnv present("ORT_DYLIB_PATH", (" " + lib.string() + " ").c_str());
    EXPECT_TRUE(ort_dylib_usable());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv missing("ORT_DYLIB_PATH", " /nonexistent ");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ort_dylib_usable());
  // The second call gives the same answer but must add nothing to standard error, since the
  // comparison below is with exactly one copy of the message.
  EXPECT_FALSE(ort_dylib_usable());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[memory] ORT_DYLIB_PATH points at /nonexistent, which does not exist. Falling back to "
            "keyword (FTS) "
            "indexing and search — memory still works, without semantic ranking. Fix the path in "
            ".env, or unset it "
            "to silence this.\n");
  reset_embeddings_for_testing();
}

// An empty list has to return before the slot is touched: it succeeds with no vectors, and neither
// a load nor a time of last use is left behind.
TEST_F(Embeddings, EmptyListsLoadNothingAndRecordNoUse) {
  const std::vector<std::string> none;
  EXPECT_EQ(embed_texts(none, "p").value().size(), 0u);
  EXPECT_EQ(embed_batch(none).value().size(), 0u);
  EXPECT_EQ(embed_queries(none).value().size(), 0u);
  EXPECT_EQ(log_->loads, 0);
  EXPECT_FALSE(last_embed_use().has_value());
  EXPECT_FALSE(default_model_loaded());
  EXPECT_FALSE(memory_model_loaded());
}

TEST_F(Embeddings, EachSlotLoadsItsModelOnceWithTheLoadSettings) {
  ::testing::internal::CaptureStderr();
  const std::vector<std::string> docs = {"a", "b"};
  auto vectors = embed_texts(docs, active_embed_model().doc_prefix);
  ASSERT_TRUE(vectors) << vectors.error().chain();
  // The second call on the same slot must find the model in place; together with loads == 1 below
  // it shows that a load happens once per slot and not once per call.
  ASSERT_TRUE(embed_texts(docs, "").has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The load time varies from run to run, so only the text before and after the number is
  // compared.
  EXPECT_TRUE(err.starts_with("[embed-lock] memory model loaded in ")) << err;
  EXPECT_TRUE(err.ends_with("ms (lock held throughout)\n")) << err;

  EXPECT_EQ(log_->loads, 1);
  EXPECT_EQ(vectors->size(), 2u);
  // Taking the second vector checks two things at once: the prefix was put in front of the text,
  // and the vectors come back in the order of the texts.
  EXPECT_EQ((*vectors)[1], orv::testing::fake_vector("title: none | text: b", 4));
  EXPECT_EQ(log_->spec->repo,
            embed_runner::catalog_spec(embed_runner::CatalogModel::Gemma300m).repo);
  EXPECT_EQ(log_->settings->cache_dir, dir_.path());
  EXPECT_EQ(log_->settings->max_length, 512u);
  ASSERT_EQ(log_->settings->providers.size(), 1u);
  EXPECT_EQ(log_->settings->providers[0].name, "CPU");
  EXPECT_TRUE(last_embed_use().has_value());

  // The default slot is separate: its first use loads MiniLM.
  ASSERT_TRUE(embed_single("x").has_value());
  // The log's spec and settings are those of the latest load, so from here on they describe the
  // default slot's model.
  EXPECT_EQ(log_->loads, 2);
  EXPECT_EQ(log_->spec->repo,
            embed_runner::catalog_spec(embed_runner::CatalogModel::MiniLmL6Quantized).repo);
  EXPECT_EQ(log_->settings->cache_dir, dir_.path());
}

TEST_F(Embeddings, PrefixesReachTheModelAsTheQuerySpaceWants) {
  const std::vector<std::string> one = {"a"};
  ASSERT_TRUE(embed_queries(one).has_value());
  // The fake keeps the texts as it received them, so this compares the full string after
  // prefixing. Search queries and card texts must get the same query prefix, or their vectors
  // would not lie in the same space.
  EXPECT_EQ(log_->last_call(), std::vector<std::string>{"task: search result | query: a"});
  ASSERT_TRUE(embed_query("where is it").has_value());
  EXPECT_EQ(log_->last_call(),
            std::vector<std::string>{"task: search result | query: where is it"});
  ASSERT_TRUE(embed_for_cards(one).has_value());
  EXPECT_EQ(log_->last_call(), std::vector<std::string>{"task: search result | query: a"});

  // With no memory model the query space is the default model, no prefix.
  ScopedEnv none("ORV_MEMORY_EMBED_MODEL", "minilm");
  // The model choice changes without a reset while the memory slot still holds gemma. The call
  // must go by the current setting and use the default slot, which loads MiniLM at this point.
  ASSERT_TRUE(embed_queries(one).has_value());
  EXPECT_EQ(log_->last_call(), std::vector<std::string>{"a"});
  ASSERT_TRUE(embed_query("b").has_value());
  EXPECT_EQ(log_->last_call(), std::vector<std::string>{"b"});
  EXPECT_EQ(log_->spec->repo,
            embed_runner::catalog_spec(embed_runner::CatalogModel::MiniLmL6Quantized).repo);
}

// A missing configuration is not a failed load. The refusal must not be stored in the slot, so
// once the inner guard ends and gemma is chosen again, the same slot loads; the single load
// counted is that later one.
TEST_F(Embeddings, MemorySlotWithoutAMemoryModelFailsWithoutRemembering) {
  const std::vector<std::string> one = {"a"};
  {
    ScopedEnv none("ORV_MEMORY_EMBED_MODEL", "minilm");
    auto r = embed_texts(one, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "no memory model configured");
  }
  EXPECT_TRUE(embed_texts(one, "").has_value());
  EXPECT_EQ(log_->loads, 1);
}

TEST_F(Embeddings, AFailedLoadIsRememberedVerbatimWithoutTouchingTheRunnerAgain) {
  struct Case {
    const char* name;
    bool memory_slot;
    // Runs before the loader returns its own error, so an empty function gives the plain error
    // case, while a throwing one tests that exceptions become errors. Throwing 7 covers a value
    // that is not a std::exception and has no text to report.
    std::function<void()> fault;  // what the loader does
    const char* text;
  };
  const Case cases[] = {
      {"default, error", false, [] {}, "Failed to init TextEmbedder: no such file"},
      {"default, throws", false,
       [] { throw std::runtime_error("libonnxruntime.so.1: cannot open"); },
       "ONNX/embedding init failed (e.g. dylib load failed): libonnxruntime.so.1: cannot open"},
      {"default, throws no text", false, [] { throw 7; },
       "ONNX/embedding init failed (e.g. dylib load failed): unknown error"},
      {"memory, error", true, [] {}, "Failed to init memory embedder: no such file"},
      {"memory, throws", true, [] { throw std::runtime_error("bad model"); },
       "memory embedder init failed: bad model"},
      {"memory, throws no text", true, [] { throw 7; },
       "memory embedder init failed: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the failure remembered from the previous case would be returned and this case's
    // loader would not run.
    reset_embeddings_for_testing();
    int calls = 0;
    set_embedder_loader([&](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
                            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
      ++calls;
      c.fault();
      return fail("no such file");
    });
    const std::vector<std::string> one = {"a"};
    auto call = [&]() -> std::string {
      if (c.memory_slot) {
        auto r = embed_texts(one, "");
        return r ? "ok" : r.error().chain();
      }
      auto r = embed_single("a");
      return r ? "ok" : r.error().chain();
    };
    EXPECT_EQ(call(), c.text);
    // The cause is gone, but the process keeps the first answer.
    use_fake({});
    EXPECT_EQ(call(), c.text);
    if (!c.memory_slot) {
      // Taking the lock directly and embedding a batch must report the same stored text as
      // embed_single, since they share the default slot.
      auto held = lock_default_embedder();
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().chain(), c.text);
      EXPECT_EQ(embed_batch(one).error().chain(), c.text);
    }
    // Both counters are needed: calls belongs to the failing loader and log_ to the working fake
    // put in its place, so together they show that neither was run after the first failure.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log_->loads, 0);
  }
}

TEST_F(Embeddings, CallersWaitingOnAFailingLoadGetItsFailureWithoutLoadingAgain) {
  // Atomic because the two slots can load at the same time on different threads.
  std::atomic<int> calls{0};
  set_embedder_loader([&](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
                          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
    ++calls;
    // Holds the load open long enough for the other threads to arrive and wait on the slot, which
    // is the situation under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return fail("down");
  });
  const std::vector<std::string> one = {"a"};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates; the elements are read only after the joins.
  std::vector<std::string> answers(6);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop variable changes while the threads run. Odd
    // indexes use the default slot and even ones the memory slot, three callers each.
    callers.emplace_back([&, i] {
      auto r = i % 2 ? embed_batch(one) : embed_texts(one, "");
      answers[i] = r ? "ok" : r.error().chain();
    });
  }
  for (auto& t : callers) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i],
              i % 2 ? "Failed to init TextEmbedder: down" : "Failed to init memory embedder: down");
  EXPECT_EQ(calls, 2);  // one per slot
}

TEST_F(Embeddings, RefreshForgetsTheMemorySlotsFailureAndModel) {
  set_embedder_loader(
      [](const embed_runner::ModelSpec&,
         const embed_runner::LoadSettings&) -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        return fail("down");
      });
  const std::vector<std::string> one = {"a"};
  ASSERT_FALSE(embed_texts(one, ""));
  use_fake({});
  // Replacing the loader alone would not help, because the slot still holds its failure; the
  // refresh is what lets the next call load.
  refresh_embed_model(std::nullopt, std::nullopt);
  ASSERT_TRUE(embed_texts(one, "").has_value());
  EXPECT_TRUE(memory_model_loaded());
  refresh_embed_model(std::nullopt, std::nullopt);
  EXPECT_FALSE(memory_model_loaded());
}

// The count is checked in both slots, since a short result could otherwise pair vectors with the
// wrong texts.
TEST_F(Embeddings, AVectorCountThatDiffersFromTheTextsFails) {
  use_fake({.vectors = 1});
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ(embed_texts(two, "").error().chain(), "memory embed returned 1 vectors for 2 texts");
  EXPECT_EQ(embed_batch(two).error().chain(), "embed_batch returned 1 vectors for 2 texts");
  use_fake({.vectors = 0});
  // The default slot still holds the fake that returns one vector, so it must be emptied before
  // the new options take effect. The reset leaves the installed loader in place.
  reset_embeddings_for_testing();
  // A single text that yields no vector is a success with an empty vector, unlike the count errors
  // of the list calls above.
  EXPECT_EQ(embed_single("a").value(), std::vector<float>{});
}

// The call in which the run throws reports the fault itself, and later calls on that slot report
// the poisoned lock. The slots are poisoned separately, so the first embed_single still reaches
// its own model. Two loads in all show that a poisoned slot is not loaded again.
TEST_F(Embeddings, ARunThatThrowsLeavesTheSlotRefusingLaterUse) {
  use_fake({.throw_on_embed = true});
  const std::vector<std::string> one = {"a"};
  EXPECT_EQ(embed_texts(one, "").error().chain(), "embedding run aborted: fault in the session");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(embed_texts(one, "").error().chain(),
              "Memory embedding model lock poisoned: poisoned lock: another task failed inside");
  }
  EXPECT_EQ(embed_single("a").error().chain(), "embedding run aborted: fault in the session");
  EXPECT_EQ(embed_batch(one).error().chain(),
            "Embedding model lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(embed_single("a").error().chain(),
            "Embedding model lock poisoned: poisoned lock: another task failed inside");
  // A refresh of the model choice does not heal a poisoned slot.
  refresh_embed_model(std::nullopt, std::nullopt);
  EXPECT_EQ(embed_texts(one, "").error().chain(),
            "Memory embedding model lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(log_->loads, 2);
}

TEST(PoisonedLockErrors, BuildTheTextAndReleaseTheLock) {
  std::mutex mu;
  struct Case {
    Error (*build)(std::unique_lock<std::mutex>);
    const char* text;
  };
  const Case cases[] = {
      {memory_lock_poisoned_error,
       "Memory embedding model lock poisoned: poisoned lock: another task failed inside"},
      {model_lock_poisoned_error,
       "Embedding model lock poisoned: poisoned lock: another task failed inside"},
  };
  for (const auto& c : cases) {
    const Error error = c.build(std::unique_lock(mu));
    EXPECT_EQ(error.chain(), c.text);
    // The builder takes the lock by value and must have let go of it by the time it returns;
    // otherwise the mutex would still be held here. The unlock that follows frees it for the next
    // case.
    EXPECT_TRUE(mu.try_lock()) << c.text;
    mu.unlock();
  }
}

TEST_F(Embeddings, SlowCallsNameTheirSpace) {
  use_fake({.delay = std::chrono::milliseconds(510)});
  const std::vector<std::string> one = {"a"};
  // Made outside the capture so that the model's load line does not come before the slow-call line
  // checked in the loop.
  ASSERT_TRUE(embed_texts(one, "").has_value());  // the load line goes first
  struct Case {
    const char* prefix;
    const char* space;
  };
  // The space is told from the prefix passed in, not from the active model: the bge query prefix
  // is reported as "query" although gemma is configured.
  for (const Case c :
       {Case{"", "raw"}, Case{"title: none | text: ", "doc"},
        Case{"task: search result | query: ", "query"},
        Case{"Represent this sentence for searching relevant passages: ", "query"}}) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(embed_texts(one, c.prefix).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(fmt::format("[embed-lock] texts=1 space={} waited_ms=", c.space)))
        << err;
    // Matches on the first digit only, because the real time is somewhat above the 510 ms delay; a
    // run held for 600 ms or more would fail here.
    EXPECT_NE(err.find(" held_ms=5"), std::string::npos) << err;
  }
}

// Builds numbered words joined by single spaces, both ends included: words(1, 3) is "w1 w2 w3".
// The numbers show which end of a query was cut.
std::string words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (out.empty() ? "w" : " w") + std::to_string(i);
  return out;
}

TEST_F(Embeddings, LongQueriesKeepTheirLastWords) {
  ScopedEnv none("ORV_MEMORY_EMBED_MODEL", "minilm");
  {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(embed_query("  " + words(1, 300) + "\t\n " + words(301, 600) + " ").has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[embed] query capped: 600w -> 512w (ORV_MEMORY_EMBED_MAX_QUERY_WORDS); a caller is "
              "passing a "
              "document as a search query\n");
    // Of 600 words the last 512 stay, so the first one kept is 600 - 512 + 1 = 89. The tab and
    // newline between w300 and w301 have become one space, so a capped query is joined anew.
    EXPECT_EQ(log_->last_call(), std::vector<std::string>{words(89, 600)});
  }
  struct Case {
    const char* cap;  // nullptr: unset
    std::string query;
    std::string embedded;
  };
  // 200 + 312 words make exactly 512, with ideographic spaces and a trailing newline that would
  // disappear if the text were split and joined again.
  const std::string exact = " " + words(1, 200) + "\u3000\u3000" + words(201, 512) + "\n";
  const Case cases[] = {
      {nullptr, exact, exact},              // exactly the cap: untouched, its own white space kept
      {"0", words(1, 600), words(1, 600)},  // cap off
      {"abc", words(1, 513), words(2, 513)},  // unreadable: the default
      {"+3", "a  b\u00a0c d", "b c d"},       // no-break space separates words
  };
  for (const auto& c : cases) {
    ScopedEnv cap("ORV_MEMORY_EMBED_MAX_QUERY_WORDS", c.cap);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(embed_query(c.query).has_value());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log_->last_call(), std::vector<std::string>{c.embedded})
        << (c.cap ? c.cap : "(unset)");
  }
}

TEST_F(Embeddings, SwapProbeComparesTheQueryPathWithTheListPath) {
  for (const char* model : {"minilm", "bge-small"}) {
    ScopedEnv env("ORV_MEMORY_EMBED_MODEL", model);
    // Without the reset the second pass would reuse the loaded fake, which writes to the previous
    // log, and the new log would show no calls.
    reset_embeddings_for_testing();
    use_fake({.dim = 384});
    ::testing::internal::CaptureStderr();
    auto probe = swap_probe();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(probe) << probe.error().chain();
    EXPECT_DOUBLE_EQ(probe->similarity, 1.0) << model;
    EXPECT_EQ(probe->width, 384u);
    EXPECT_NEAR(probe->norm, 1.0, 1e-6);
    EXPECT_TRUE(swap_probe_passes(*probe, 384));
    EXPECT_FALSE(swap_probe_passes(*probe, 768));
    std::lock_guard lock(log_->mu);
    ASSERT_EQ(log_->calls.size(), 2u);
    // The probe embeds once through each path, and the texts must be identical after prefixing; a
    // prefix added on only one path would show here.
    EXPECT_EQ(log_->calls[0], log_->calls[1]);
  }
  // Each of these three results differs from a passing one in a single field, so each check must
  // be able to reject on its own.
  EXPECT_FALSE(
      swap_probe_passes({.similarity = 0.949, .width = 384, .norm = 1.0, .finite = true}, 384));
  EXPECT_FALSE(
      swap_probe_passes({.similarity = 1.0, .width = 384, .norm = 1.02, .finite = true}, 384));
  EXPECT_FALSE(
      swap_probe_passes({.similarity = 1.0, .width = 384, .norm = 1.0, .finite = false}, 384));
}

}  // namespace
}  // namespace orv::memory::embeddings
