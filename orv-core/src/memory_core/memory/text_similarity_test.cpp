// Near-duplicate and weaker-text decisions on small hand-made texts.
#include "memory/text_similarity.h"

#include <gtest/gtest.h>

namespace orv::memory::text_similarity {
namespace {

TEST(TokenSet, LowerCasesAndKeepsRunsOfThreeBytesOrMore) {
  EXPECT_EQ(token_set("The CAT sat on a mat, the cat!"), (TokenSet{"the", "cat", "sat", "mat"}));
  // Two Greek letters are four bytes; two ASCII letters are too short.
  EXPECT_EQ(token_set("ΠΩ of in_place 42 123"), (TokenSet{"πω", "place", "123"}));
  EXPECT_EQ(distinct_word_count("Alpha alpha ALPHA beta, go"), 2u);
  EXPECT_EQ(distinct_word_count(""), 0u);
  // "io" is too short; case and punctuation do not make new words.
  EXPECT_EQ(distinct_word_count("The deploy uses Fly.io"), 4u);
  EXPECT_EQ(distinct_word_count("the DEPLOY uses fly io"), 4u);
  EXPECT_EQ(distinct_word_count("ok, no"), 0u);
  // "-" and "_" separate; a Devanagari vowel sign is part of its word.
  EXPECT_EQ(token_set("re-run snake_case"), (TokenSet{"run", "snake", "case"}));
  EXPECT_EQ(distinct_word_count("\xE0\xA4\x95\xE0\xA4\xBF \xE0\xA4\x95"), 2u);  // कि क
}

TEST(NearDuplicate, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  const Case cases[] = {
      {"The deploy key lives in vault", "the DEPLOY key lives in vault!", true},
      // Smaller set of 2 tokens: Jaccard 1/4.
      {"alpha beta", "alpha gamma delta", false},
      // 5 and 7 tokens sharing 3: overlap 3/5 = 0.6 is enough; sharing 2 is not.
      {"aaa bbb ccc ddd eee", "aaa bbb ccc fff ggg hhh iii", true},
      {"aaa bbb ccc ddd eee", "aaa bbb fff ggg hhh iii jjj", false},
      // Jaccard with 2 and 3 tokens sharing 2: 2/3.
      {"alpha beta", "alpha beta gamma", true},
      // No tokens on one side: equal bytes apart from ASCII case.
      {"ok so", "OK SO", true},
      {"ok so", "ok so.", false},
      {"ok so", " ok so", false},
      {"", "", true},
      {"", "something longer", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(near_duplicate(c.a, c.b), c.expected) << c.a << " | " << c.b;
    EXPECT_EQ(near_duplicate(c.b, c.a), c.expected) << c.b << " | " << c.a;
  }
}

TEST(IsStructural, Cases) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"# Heading", true},
      {"  \n\t## Indented heading", true},
      {"---\ntitle: x", true},
      {"See [notes](notes/setup.md) first", true},
      {"name: deploy\ndescription: ships it", true},
      {"name: deploy only", false},
      {"A link [x](http://example.org) to a page", false},
      {"The #1 rule is backups", false},
      {"plain sentence about -- dashes", false},
      {"  # heading after two spaces", true},
      {"--", false},
      {"-- x", false},
      {"see [plan](docs/plan.md)", true},
      {"see the .md file", false},
      {"her name: Ada", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_structural(c.text), c.expected) << c.text;
}

TEST(IsWeaker, StructureFirstThenDistinctTokens) {
  const char* heading = "# Deploy notes and more words here than the sentence";
  const char* sentence = "Deploys run nightly";
  EXPECT_TRUE(is_weaker(heading, sentence));
  EXPECT_FALSE(is_weaker(sentence, heading));
  EXPECT_FALSE(is_weaker("alpha beta gamma delta", "of to three four five"));  // "of", "to" too short
  EXPECT_FALSE(is_weaker("alpha beta gamma delta", "epsilon zeta theta iota"));
  EXPECT_FALSE(is_weaker("epsilon zeta theta iota", "alpha beta gamma delta"));
  EXPECT_TRUE(is_weaker("alpha beta", "alpha beta gamma"));
}

}  // namespace
}  // namespace orv::memory::text_similarity
