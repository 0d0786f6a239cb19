// The confidence of keyword mapping matches.
#include "prompt_hook/intent_specificity.h"

#include <gtest/gtest.h>

namespace orv::intent_signal {
namespace {

// The prompt's word count is passed in rather than derived from the prompt, so a row can vary the
// two independently. The Unicode rows use 8 words and the prompt "p" to keep both the length bonus
// and the exact match out of the result: 3 / 8 is below 0.5.
TEST(KeywordSpecificity, ScoresByWordsPromptLengthAndExactMatch) {
  const struct {
    const char* keyword;
    std::uint64_t prompt_words;
    const char* prompt;
    std::int32_t confidence;
    std::uint64_t word_count;
  } cases[] = {
      {"kubectl", 4, "please run kubectl now", 60, 1},        // r = 0.25
      {"status", 4, "show me the status", 30, 1},             // generic
      {"Status", 4, "show me the Status", 60, 1},             // case matters
      {"deploy site", 3, "deploy site now", 95, 2},           // 75 + 20
      {"kubectl", 2, "kubectl pods", 60, 1},                  // r = 0.5: no bonus
      {"status", 2, "status now", 30, 1},
      {"a b c", 11, "a b c d e f g h i j k", 90, 3},          // no bonus past 10 words
      {"a b c", 10, "a b c d e f g h i j", 90, 3},            // r = 0.3
      {"status", 1, "status", 100, 1},                        // the whole prompt
      {"one two three four five", 6, "one two three four five six", 100, 5},  // capped
      {"a b c d", 5, "a b c d e", 100, 4},                    // 95 + 40 capped
      {"", 3, "x y z", 0, 0},
      {" \t ", 3, "x y z", 0, 0},
      {"", 1, "", 100, 0},                                    // equals the prompt
      {"a\u00a0b", 8, "p", 75, 2},                             // no-break space
      {"a\u3000b\u2028c", 8, "p", 90, 3},                     // ideographic, line separator
      {"a\u200bb", 8, "p", 60, 1},                             // zero width space is no space
  };
  for (const auto& c : cases) {
    const auto got = keyword_specificity({{c.keyword, "srv", "tool", 7}}, c.prompt_words, c.prompt);
    // ASSERT ends the test here, since got[0] below would be invalid on an empty vector.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].confidence, c.confidence) << c.keyword;
    EXPECT_EQ(got[0].word_count, c.word_count) << c.keyword;
  }
}

TEST(KeywordSpecificity, CopiesRowsInOrder) {
  // Twenty prompt words and the prompt "x" rule out bonus and exact match, leaving the plain 75
  // and 60. The empty tool name and the negative priority must come through unchanged.
  const auto got =
      keyword_specificity({{"alpha beta", "s1", "", 1}, {"gamma", "s2", "t2", -4}}, 20, "x");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (IntentMatch{"alpha beta", "s1", "", 75, 2, 1}));
  EXPECT_EQ(got[1], (IntentMatch{"gamma", "s2", "t2", 60, 1, -4}));
}

TEST(KeywordSpecificity, EveryGenericWordScoresThirty) {
  // Pins the size of the list, so adding or removing a generic word means changing this number
  // too.
  ASSERT_EQ(GENERIC_KEYWORDS.size(), 35u);
  for (std::string_view word : GENERIC_KEYWORDS)
    EXPECT_EQ(keyword_specificity({{std::string(word), "s", "t", 1}}, 20, "x")[0].confidence, 30)
        << word;
}

}  // namespace
}  // namespace orv::intent_signal
