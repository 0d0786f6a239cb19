// The semantic pass: the score floor, merging per server and tool and the
// order, on exact vectors; then the loader's pass over a real core file with
// the tiny embedding model.
#include "brain_loader/semantic_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "support/brain_project.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::brain_loader {
namespace {

using orv::testing::at_cosine;
using orv::testing::ScopedEnv;

// The server comes last with a default, so only cases about a second server need to name it.
db::IntentEmbedding row(std::string tool, std::string source, std::vector<float> v,
                        std::string server = "srv") {
  return {std::move(server), std::move(tool), std::move(source), std::move(v)};
}

// "server/tool:keyword@confidence" of each candidate.
std::vector<std::string> shape(const std::vector<IntentMatch>& matches) {
  // Six decimals hide the float rounding: 0.7f is about 0.69999999 and prints as 0.700000.
  std::vector<std::string> out;
  for (const auto& m : matches)
    out.push_back(m.server_name + "/" + m.tool_name + ":" + m.keyword + "@" +
                  std::to_string(m.confidence));
  return out;
}

// Against the sentence (1, 0, 0, 0, 0) each row's cosine is its first
// component over its length; the lengths below are whole numbers, so the
// cosines are exact.
const std::vector<float> kSentence{1, 0, 0, 0, 0};

TEST(RankSemanticRows, TheFloorIsStrictlyAbovePointThree) {
  struct Case {
    const char* name;
    std::vector<float> v;
    // None means the row must give no candidate.
    std::optional<float> kept;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first row's squares are 9+81+9+1 = 100, so its length is 10 and its cosine 3/10, which the
  // strict floor refuses. The second's are 961+9025+9+4+1 = 10000, so its length is 100 and its
  // cosine 0.31.
  const std::vector<Case> cases{
      {"exactly 0.3 (3 over 10)", {3, 9, 3, 1, 0}, std::nullopt},
      {"0.31 (31 over 100)", {31, 95, 3, 2, 1}, 0.31f},
      {"the same direction", {2, 0, 0, 0, 0}, 1.0f},
      {"negative", {-1, 0, 0, 0, 0}, std::nullopt},
      {"orthogonal", {0, 1, 0, 0, 0}, std::nullopt},
      {"zero vector", {0, 0, 0, 0, 0}, std::nullopt},
      {"a NaN component", {1, nan, 0, 0, 0}, std::nullopt},
      {"shorter", {1, 0, 0, 0}, std::nullopt},
      {"longer", {1, 0, 0, 0, 0, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = rank_semantic_rows(kSentence, {row("t", "text", c.v)});
    if (!c.kept) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_FLOAT_EQ(got[0].confidence, *c.kept) << c.name;
    EXPECT_EQ(got[0].keyword, "text") << c.name;
    EXPECT_EQ(got[0].execution_phase, 0) << c.name;
    EXPECT_FALSE(got[0].tool_parameters) << c.name;
  }
  // Both vectors are empty and so equal in length; only the check for emptiness can refuse the
  // pair.
  EXPECT_TRUE(rank_semantic_rows({}, {row("t", "text", {})}).empty()) << "an empty sentence vector";
}

TEST(RankSemanticRows, OneEntryPerServerAndToolWithItsBestRowBestFirst) {
  // cos 0.5 = 1 over 2, 0.7 = 7 over 10, 0.6 = 3 over 5, 0.8 = 4 over 5.
  const std::vector<float> half{1, 1, 1, 1, 0};
  const std::vector<float> seven{7, 7, 1, 1, 0};  // 49+49+1+1 = 100
  const std::vector<float> six{3, 4, 0, 0, 0};
  const std::vector<float> eight{4, 3, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<db::IntentEmbedding> rows;
    std::vector<std::string> expected;
  };
  // Expected lists are in final order. In the "moving up" case, a enters at 0.5, b at 0.6, then
  // a's second row lifts its entry to 0.8, so the sort puts a before b. In the equal-scores case,
  // b precedes a because its row came first; names play no part in the order.
  const std::vector<Case> cases{
      {"0.5 then 0.7 merge to 0.7",
       {row("a", "weak", half), row("a", "strong", seven)},
       {"srv/a:strong@0.700000"}},
      {"0.7 then 0.5: the later, weaker row changes nothing",
       {row("a", "strong", seven), row("a", "weak", half)},
       {"srv/a:strong@0.700000"}},
      {"the same tool on another server is another entry",
       {row("a", "one", half), row("a", "two", seven, "other")},
       {"other/a:two@0.700000", "srv/a:one@0.500000"}},
      {"sorted best first, a merged entry moving up",
       {row("a", "a1", half), row("b", "b1", six), row("a", "a2", eight)},
       {"srv/a:a2@0.800000", "srv/b:b1@0.600000"}},
      {"equal scores keep the order their entries were made",
       {row("b", "b", six), row("a", "a", six), row("c", "c", eight)},
       {"srv/c:c@0.800000", "srv/b:b@0.600000", "srv/a:a@0.600000"}},
      {"an equal score does not replace",
       {row("a", "first", six), row("a", "second", six)},
       {"srv/a:first@0.600000"}},
      {"no rows", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape(rank_semantic_rows(kSentence, c.rows)), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// The loader's pass: the sentence embedded with the tiny model, the rows read
// from the core file.

class SemanticPass : public orv::testing::BrainProjectTest {
 protected:
  // The base set-up must succeed first, as the steps below use its database. The embedding state
  // is reset before the environment is changed, so that a model used by an earlier test does not
  // carry over.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    memory::embeddings::reset_embeddings_for_testing();
    env_.set("ORV_MODEL_CACHE_DIR", cache_.path().c_str());
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    env_.set("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
    // Puts the tiny model in the directory named above as the model cache, so that a sentence can
    // be embedded without a download.
    orv::testing::copy_as_catalog_model(cache_.path(),
                                        embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    // The tests below store all their embeddings under this server.
    orv::testing::exec(
        *db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('weather', 'x', '[]')");
    open_loader();
  }
  void TearDown() override {
    memory::embeddings::reset_embeddings_for_testing();
    BrainProjectTest::TearDown();
  }
  // A failed assertion here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test. The fixed "keyword" text does not show up in the candidates, whose keyword
  // is the source text.
  void store(const std::string& server, const std::string& tool, const std::string& source,
             const std::vector<float>& v) {
    ASSERT_TRUE(db_->insert_intent_embedding(server, tool, "keyword", source, v));
  }
  // Destroyed with the fixture, after TearDown, so the copied model stays in place for the whole
  // test.
  orv::testing::TempDir cache_;
};

TEST_F(SemanticPass, StoredRowsScoredAgainstTheEmbeddedSentence) {
  // The sentence is embedded here first so that rows can be built at chosen cosines to it. The
  // pass below must get the same text, or those cosines would not hold.
  auto q = memory::embeddings::embed_single("rain tomorrow");
  ASSERT_TRUE(q) << q.error().chain();
  ASSERT_FALSE(q->empty());
  // Of the six rows stored here, the two for "forecast" merge into one entry at 0.7 and "radar"
  // passes at 0.32. The row at 0.28 is under the floor, the zeros have the right length but no
  // direction, and the last row is one component too long. Two candidates remain.
  ASSERT_NO_FATAL_FAILURE(store("weather", "forecast", "weak", at_cosine(*q, 0.5)));
  ASSERT_NO_FATAL_FAILURE(store("weather", "radar", "near the floor", at_cosine(*q, 0.32)));
  ASSERT_NO_FATAL_FAILURE(store("weather", "alerts", "under the floor", at_cosine(*q, 0.28)));
  ASSERT_NO_FATAL_FAILURE(store("weather", "forecast", "strong", at_cosine(*q, 0.7)));
  ASSERT_NO_FATAL_FAILURE(store("weather", "maps", "zeros", std::vector<float>(q->size(), 0.0f)));
  ASSERT_NO_FATAL_FAILURE(
      store("weather", "tides", "too wide", std::vector<float>(q->size() + 1, 1.0f)));

  // Set before the call so that the pass writes its count to the captured standard error.
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto got = loader_->semantic_intent_candidates("rain tomorrow");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().chain();
  // Fatal, since both entries are indexed below.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].tool_name, "forecast");
  EXPECT_EQ((*got)[0].keyword, "strong");
  // The tolerance absorbs float rounding in the built vectors, yet is far smaller than the 0.02
  // between "radar" and the floor.
  EXPECT_NEAR((*got)[0].confidence, 0.7f, 1e-4);
  EXPECT_EQ((*got)[1].tool_name, "radar");
  EXPECT_NEAR((*got)[1].confidence, 0.32f, 1e-4);
  // Searched for rather than compared whole, so other notes on standard error do not matter. The
  // count is 2 although three rows passed the floor, because it is taken after merging.
  EXPECT_NE(err.find("🧠 [Embedding] 2 candidates above threshold for \"rain tomorrow\"\n"),
            std::string::npos)
      << err;
}

TEST_F(SemanticPass, NoRowsIsAnEmptyListAndUnreadableRowsAnError) {
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  // Nothing is stored yet, so an empty table must be a success with no candidates, and the count
  // is still reported.
  auto none = loader_->semantic_intent_candidates("rain tomorrow");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());
  EXPECT_NE(err.find("🧠 [Embedding] 0 candidates above threshold for \"rain tomorrow\"\n"),
            std::string::npos)
      << err;

  // The sentence can still be embedded, so the failure comes from the walk over the rows. The
  // prefix checked below is the context added there, followed by the underlying cause.
  orv::testing::exec(*db_, "DROP TABLE intent_embeddings");
  auto failed = loader_->semantic_intent_candidates("rain tomorrow");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().chain().starts_with("Failed to get intent embeddings: "))
      << failed.error().chain();
}

TEST_F(SemanticPass, WithoutAModelTheEmbeddingErrorIsReturned) {
  // Reset again and the runtime library's path removed, so that the next embedding has to do
  // without it.
  memory::embeddings::reset_embeddings_for_testing();
  env_.set("ORT_DYLIB_PATH", nullptr);
  // With a row in place, an empty table cannot be behind the outcome. The row is never scored,
  // since embedding fails before the walk, and the caller must get an error rather than an empty
  // list.
  ASSERT_NO_FATAL_FAILURE(store("weather", "forecast", "x", {1.0f, 0.0f}));
  EXPECT_FALSE(loader_->semantic_intent_candidates("rain tomorrow"));
}

}  // namespace
}  // namespace orv::brain_loader
