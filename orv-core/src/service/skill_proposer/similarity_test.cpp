// Ask similarity: the word sets, the overlap score, and the embedding path
// with a scripted model (its fallback to the overlap and the switch that
// keeps the model out).
#include "skill_proposer/similarity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/embed_seams.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"

namespace orv::skill_proposer {
namespace {

using Words = std::set<std::string>;

TEST(AskSimilarity, WordSets) {
  struct Case {
    std::string text;
    Words want;
  };
  const std::vector<Case> cases = {
      {"What's on my calendar today", {"calendar"}},
      {"Send the REPORTS, report!", {"send", "report"}},
      {"address", {"addre"}},
      {"ss", {""}},  // every trailing "s" goes, leaving the empty word
      {"a b c the for please", {}},
      {"room 42 in 7", {"room", "42"}},
      {"Don't stop-words", {"don", "stop", "word"}},
      {"\u00c9T\u00c9 caf\u00e9s", {"caf"}},  // non-ASCII bytes separate words
      {"its whats", {"it"}},  // the stop words are tested before the "s" goes
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(word_set(c.text), c.want);
  }
}

TEST(AskSimilarity, LexicalIsTheOverlapOfTheSmallerSet) {
  struct Case {
    std::string a, b;
    double want;
  };
  const std::vector<Case> cases = {
      {"send the report to bob", "please send the weekly report to bob now", 1.0},
      {"check the weather in Paris", "check weather for London", 2.0 / 3.0},
      {"Check Weather Paris", "check weather paris", 1.0},
      {"what is on my today", "what is on my today", 0.0},  // no words at all
      {"", "check weather", 0.0},
      {"alpha bravo", "charlie delta", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_DOUBLE_EQ(lexical_similarity(c.a, c.b), c.want);
    EXPECT_DOUBLE_EQ(lexical_similarity(c.b, c.a), c.want);
  }
}

class ModelSimilarity : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_SKILL_SIM_LEXICAL", nullptr);
    orv::testing::use_scripted_embedder({{"same a", {1, 2, 3}},
                                         {"same b", {2, 4, 6}},
                                         {"apart", {1, 0, 0}},
                                         {"opposite", {-1, 0, 0}},
                                         {"square", {3, 4, 0}},
                                         {"zero", {0, 0, 0}}},
                                        3);
  }
  void TearDown() override { orv::testing::reset_embedder(); }
  orv::testing::EnvGuard env_;
};

TEST_F(ModelSimilarity, CosineOfTheEmbeddingsClampedToZeroOne) {
  EXPECT_NEAR(similarity("same a", "same b"), 1.0, 1e-9);
  EXPECT_NEAR(similarity("apart", "square"), 0.6, 1e-9);
  EXPECT_DOUBLE_EQ(similarity("apart", "opposite"), 0.0);  // a negative cosine gives 0
  EXPECT_DOUBLE_EQ(similarity("zero", "apart"), 0.0);
}

TEST_F(ModelSimilarity, ATextThatDoesNotEmbedFallsBackToTheWordOverlap) {
  // "send the report to bob" has no vector: the lexical score (1) answers.
  EXPECT_DOUBLE_EQ(similarity("send the report to bob", "please send the weekly report to bob now"),
                   1.0);
  EXPECT_DOUBLE_EQ(similarity("apart", "send the report"), 0.0);
  orv::testing::use_no_embedding_model();
  EXPECT_DOUBLE_EQ(similarity("same a", "same b"), 1.0);  // identical word sets {same}
  EXPECT_DOUBLE_EQ(similarity("apart", "square"), 0.0);
}

TEST_F(ModelSimilarity, OnlyExactlyOneSwitchesTheModelOff) {
  int loads = 0;
  memory::embeddings::reset_embeddings_for_testing();
  memory::embeddings::set_embedder_loader(
      [&loads](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
          -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
        ++loads;
        return std::make_unique<orv::testing::ScriptedEmbedder>(
            std::map<std::string, std::vector<float>>{{"apart", {1, 0, 0}}, {"apart too", {0, 1, 0}}},
            3);
      });
  env_.set("ORV_SKILL_SIM_LEXICAL", "1");
  EXPECT_DOUBLE_EQ(similarity("apart", "apart too"), 1.0);  // {apart} inside {apart, too}
  EXPECT_EQ(loads, 0);
  env_.set("ORV_SKILL_SIM_LEXICAL", "true");
  EXPECT_DOUBLE_EQ(similarity("apart", "apart too"), 0.0);  // orthogonal vectors
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace orv::skill_proposer
