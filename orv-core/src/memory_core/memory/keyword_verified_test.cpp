// The keyword-verified fallback on a real memory.db: only chunks with a
// stored vector of the query's model and width survive, scored by cosine;
// project filtering; then the whole search with a stand-in embedder: order,
// ties, the result count, brand mode and a missing runtime.
#include "memory/keyword_verified.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memory/embed_seams.h"
#include "memory/embedding_model.h"
#include "memory/embeddings.h"
#include "memory/hybrid_search.h"
#include "support/fake_models.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

// Builds an SQL blob literal from the floats' bytes in memory order, which on a little-endian
// machine turns {1.0f} into X'0000803F'. An empty vector gives X'' and skips the memcpy, as its
// data pointer may be null.
std::string hex_blob(const std::vector<float>& v) {
  std::string bytes(v.size() * sizeof(float), '\0');
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (const char c : bytes) {
    // A char may be signed; without the cast a byte such as 0x80 would be negative and index
    // outside kHex.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out + "'";
}

// A unit vector at cosine `c` to the unit vector `q`.
std::vector<float> at_cosine(const std::vector<float>& q, double c) {
  std::vector<double> o(q.size(), 0.0);
  // Starts from the first axis and removes the part along q, leaving a direction at right angles
  // to it. q must have length 1 and must not lie on the first axis, or nothing is left and the
  // division below gives NaN. For q = (0.6, 0.8), `along` is 0.6, o becomes (0.64, -0.48) and norm
  // is 0.64.
  o[0] = 1;
  double along = 0;
  for (std::size_t i = 0; i < q.size(); ++i) along += o[i] * q[i];
  double norm = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    o[i] -= along * q[i];
    norm += o[i] * o[i];
  }
  std::vector<float> out(q.size());
  // The sine that belongs to cosine c; as c² + s² is 1, the result has length 1. With the q above
  // and c = 0.6, s is 0.8 and the result is (1, 0), whose dot product with q is 0.6.
  const double s = std::sqrt(1 - c * c);
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = static_cast<float>(c * q[i] + s * o[i] / std::sqrt(norm));
  return out;
}

class KeywordVerified : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Settings from the developer's shell would change the filter, the result count or the keyword
    // leg, so they are unset before each test.
    for (const char* name : {"ORV_MEMORY_PROJECT_HARD_FILTER", "ORV_MEMORY_TOP_K", "ORV_STACK",
                             "ORV_FTS_MAX_TERMS", "ORV_FTS_PREFILTER_POOL"}) {
      env_.set(name, nullptr);
    }
    // A fatal failure in the base SetUp returns only from that function; the macro makes this one
    // return too.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }
  // Each text contains "kayak", so that query proposes every chunk and only the vectors decide
  // what survives. `project` is pasted as raw SQL: a name needs its own quotes, as in "'here'",
  // while the default NULL means no project. `model` marks the embedding row; the chunk row's own
  // model is fixed.
  void add(const std::string& id, const std::optional<std::vector<float>>& vector,
           const std::string& model, const std::string& project = "NULL") {
    exec("INSERT INTO memory_chunks (id, path, text, hash, model, project_id) VALUES ('" + id +
         "', 'memory/notes.md', 'kayak trip " + id + "', 'h', 'm', " + project + ")");
    if (vector) {
      exec("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
           hex_blob(*vector) + ", '" + model + "')");
    }
  }
  // An ASSERT here ends only this helper and marks the test as failed; the calling test goes on.
  void exec(const std::string& sql) {
    auto done = db_->with([&](db::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
  }
  std::vector<std::string> ids(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.chunk_id);
    return out;
  }
  testing::EnvGuard env_;
};

TEST_F(KeywordVerified, OnlyVectorsOfTheQuerysModelAndWidth) {
  const std::vector<float> q = {1, 0};
  // Cosine ignores length, so {2, 0} scores 1 against {1, 0}, and {1, 1} scores 1/√2. "novec" has
  // no vector and "wide" has three floats against the query's two, so both drop out. "zero" stays
  // with score 0: no minimum score applies.
  add("same", std::vector<float>{2, 0}, "mine");
  add("diag", std::vector<float>{1, 1}, "mine");
  add("novec", std::nullopt, "mine");
  add("wide", std::vector<float>{1, 0, 0}, "mine");
  add("foreign", std::vector<float>{1, 0}, "theirs");  // same width, another model
  add("zero", std::vector<float>{0, 0}, "mine");
  add("elsewhere", std::vector<float>{1, 0}, "mine", "'other'");
  add("here", std::vector<float>{0, 1}, "mine", "'here'");

  // The candidates come back unsorted, so the scores are collected by chunk id and order plays no
  // part in the checks.
  auto run = [&](const std::optional<std::string>& project) {
    auto results = keyword_verified_locked(*db_, q, "kayak", project, "mine");
    std::map<std::string, double> scores;
    for (const auto& r : results) {
      EXPECT_EQ(r.raw_vector_sim, r.score) << r.chunk_id;
      scores[r.chunk_id] = r.score;
    }
    return scores;
  };
  const auto all = run(std::nullopt);
  const std::map<std::string, double> want = {{"same", 1.0}, {"diag", 1 / std::sqrt(2.0)}, {"zero", 0.0},
                                              {"elsewhere", 1.0}, {"here", 0.0}};
  // Equal sizes show that no unexpected chunk got through. It is an ASSERT so that the lookups
  // below do not run on a result of the wrong size.
  ASSERT_EQ(all.size(), want.size());
  for (const auto& [id, score] : want) EXPECT_NEAR(all.at(id), score, 1e-6) << id;

  // With the setting unset the hard filter is on and removes chunks of another project; "0" turns
  // it off below.
  EXPECT_FALSE(run(std::string("here")).contains("elsewhere"));
  EXPECT_TRUE(run(std::string("here")).contains("same"));  // no project: always kept
  env_.set("ORV_MEMORY_PROJECT_HARD_FILTER", "0");
  EXPECT_TRUE(run(std::string("here")).contains("elsewhere"));

  EXPECT_TRUE(keyword_verified_locked(*db_, q, "nothing matches", std::nullopt, "mine").empty());
}

class KeywordVerifiedSearch : public KeywordVerified {
 protected:
  // The loader is replaced after the reset and before anything embeds, so the test needs no model.
  // The lambda holds its own share of the log, which therefore outlives this function. The runtime
  // file holds just "x": it has to pass the search's check for a usable runtime, while the
  // embedding comes from the fake.
  void SetUp() override {
    KeywordVerified::SetUp();
    embeddings::reset_embeddings_for_testing();
    auto log = std::make_shared<orv::testing::FakeEmbedLog>();
    embeddings::set_embedder_loader([log](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
                                        -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
      return std::make_unique<orv::testing::FakeEmbedder>(log, orv::testing::FakeEmbedderOptions{});
    });
    env_.set("ORT_DYLIB_PATH", dir_.write("libonnxruntime.so.1", "x").c_str());
  }
  // Drops the fake loader first and then the embedding state, so that a later test does not
  // inherit the fake embedder.
  void TearDown() override {
    embeddings::set_embedder_loader({});
    embeddings::reset_embeddings_for_testing();
  }
};

TEST_F(KeywordVerifiedSearch, BestFirstTiesByIdAndTheResultCount) {
  // The search embeds the way the search entry does; the fixture stores its
  // vectors under the same model.
  const bool active = query_model_ready(*db_);
  // The model name and the embed function are chosen by the same flag as in the search. A vector
  // stored under another model name would be filtered out, and the results would be empty.
  const std::string model =
      active ? embeddings::active_embed_model().model_id : std::string(embeddings::kDefaultModel);
  auto embedded = active ? embeddings::embed_query("kayak") : embeddings::embed_single("kayak");
  ASSERT_TRUE(embedded) << embedded.error().message();
  const std::vector<float> q = *embedded;
  add("c-best", q, model);
  // The tied chunks have identical vectors and b goes in before a, so "a-tie" can come first only
  // through the comparison of ids.
  add("b-tie", at_cosine(q, 0.6), model);
  add("a-tie", at_cosine(q, 0.6), model);
  add("d-low", at_cosine(q, 0.3), model);

  EXPECT_EQ(ids(keyword_verified_search(*db_, "kayak", 10, std::nullopt)),
            (std::vector<std::string>{"c-best", "a-tie", "b-tie", "d-low"}));
  struct Case {
    const char* top_k;
    std::size_t count;
  };
  // The default count is 3. "0" is raised to 1, "+2" is read as 2, and "250" returns all four
  // chunks there are. "-5" and "abc" fall back to the default.
  for (const auto& [top_k, count] : {Case{nullptr, 3}, Case{"0", 1}, Case{"+2", 2}, Case{"250", 4},
                                     Case{"-5", 3}, Case{"abc", 3}}) {
    env_.set("ORV_MEMORY_TOP_K", top_k);
    EXPECT_EQ(keyword_verified_search(*db_, "kayak", 3, std::nullopt).size(), count)
        << (top_k ? top_k : "unset");
  }
}

TEST_F(KeywordVerifiedSearch, RefusedInBrandModeAndEmptyWithoutRuntime) {
  const bool active = query_model_ready(*db_);
  const std::string model =
      active ? embeddings::active_embed_model().model_id : std::string(embeddings::kDefaultModel);
  auto embedded = active ? embeddings::embed_query("kayak") : embeddings::embed_single("kayak");
  ASSERT_TRUE(embedded);
  add("c", *embedded, model);
  // Shows that the search finds the chunk under normal conditions, so the empty results below come
  // from the changed setting alone.
  ASSERT_EQ(keyword_verified_search(*db_, "kayak", 5, std::nullopt).size(), 1u);

  // The blanks around the value are deliberate: brand mode must be recognised all the same.
  env_.set("ORV_STACK", " brand ");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(keyword_verified_search(*db_, "kayak", 5, std::nullopt).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem-search] keyword-verified refused: brand_mode_requires_member_principal\n");
  // Brand mode has to be off again before the next check, or its refusal would explain the empty
  // result instead of the missing runtime.
  env_.set("ORV_STACK", nullptr);

  env_.set("ORT_DYLIB_PATH", nullptr);
  EXPECT_TRUE(keyword_verified_search(*db_, "kayak", 5, std::nullopt).empty());
}

}  // namespace
}  // namespace orv::memory::search
