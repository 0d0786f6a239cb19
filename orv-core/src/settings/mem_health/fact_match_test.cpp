#include "mem_health/fact_match.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::mem_health {
namespace {

TEST(FactMatch, WordSetKeepsLowerCasedRunsOfFourBytesOrMore) {
  EXPECT_EQ(word_set("The cat sat on a mat"), (TokenSet{}));
  EXPECT_EQ(word_set("Uses Postgres-16, via psql; ÉCOLE naïve"),
            (TokenSet{"uses", "postgres", "psql", "école", "naïve"}));
  // Bytes, not characters: "año" has three characters in 4 bytes.
  EXPECT_EQ(word_set("été año"), (TokenSet{"été", "año"}));
  EXPECT_EQ(word_set("abc"), (TokenSet{}));
  EXPECT_EQ(word_set("abcd"), (TokenSet{"abcd"}));
}

TEST(FactMatch, SalientTokensAreNumbersAndNamesOutsideSentenceStarts) {
  struct Case {
    const char* text;
    TokenSet tokens;
  };
  const Case cases[] = {
      {"meeting moved to 3pm", {"3pm"}},
      {"Meeting with Alice today", {"alice"}},
      // After ".", "?", "!", ":" or "|" a capital opens a sentence.
      {"Done. Then Bob left", {"bob"}},
      {"Why? Because Carol said so", {"carol"}},
      {"Wow! Great Dave", {"dave"}},
      {"Note: Eve wins", {}},
      {"Note: the Eve team", {"eve"}},
      {"left | Frank stayed", {}},
      {"left Frank stayed", {"frank"}},
      // A piece of punctuation alone ending a sentence.
      {"first - Second", {"second"}},
      {"first : Second", {}},
      // A hyphenated first word: only its first run opens the sentence.
      {"Pre-Release builds", {"release"}},
      {"Build 2026-01-05 ships", {"2026", "01", "05"}},
      // Bracketed pieces are passed over and leave the flag as it was.
      {"[2026-01-05] Alice met Bob", {"bob"}},
      {"[DONE] Shipped the Importer", {"importer"}},
      // A stamp prefix is blanked first.
      {"scope:capture:ide:cursor project:Orv | Shipped it", {}},
      {"at:2026-01-05T10:00 | Shipped Orv", {"orv"}},
      {"principal:Alice ref:X9 page:P1 | Kept", {}},
      // Not a stamp: no "|" after the tokens, or a key inside a word.
      {"scope:Alpha Beta", {"alpha", "beta"}},
      {"mixscope:Y9 | Kept", {"y9"}},
      {"Émile met Ödön", {"ödön"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(salient_tokens(c.text), c.tokens);
  }
}

TEST(FactMatch, NearDuplicateAndSameFact) {
  struct Case {
    const char* a;
    const char* b;
    double threshold;
    bool near;
    bool same_ab;
    bool same_ba;
  };
  const Case cases[] = {
      // Empty word sets match nothing, not even themselves.
      {"the cat sat on a mat", "the cat sat on a mat", 0.1, false, false, false},
      {"meeting moved to 3pm", "meeting moved to 4pm", 0.1, false, false, false},
      {"meeting moved to 3pm", "meeting moved to 3pm", 1.0, true, true, true},
      // The name is only in the longer text: nested salient sets.
      {"the review meeting with the design team",
       "the review meeting with Alice and the design team", 0.6, true, true, false},
      // Different names: never near, however many words they share.
      {"the review meeting with Alice and the design team",
       "the review meeting with Bob and the design team", 0.1, false, false, false},
      // 2 and 10 words sharing both: 2/10 is the Jaccard value, no overlap rule.
      {"alpha bravo", "alpha bravo charlie delta echo foxtrot golf hotel india juliet", 0.2, true,
       true, false},
      {"alpha bravo", "alpha bravo charlie delta echo foxtrot golf hotel india juliet", 0.21, false,
       false, false},
      // 3 and 20 words sharing 2: 2/3 >= 0.55 although the Jaccard value is 2/21.
      {"alpha bravo zulu",
       "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
       "november oscar papa quebec romeo sierra tango",
       0.9, true, false, false},
      // 4 and 20 sharing 2: 0.5 < 0.55 and the Jaccard value is low.
      {"alpha bravo zulu yankee",
       "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
       "november oscar papa quebec romeo sierra tango",
       0.9, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(near_duplicate(c.a, c.b, c.threshold), c.near);
    EXPECT_EQ(near_duplicate(c.b, c.a, c.threshold), c.near);
    EXPECT_EQ(same_fact(c.a, c.b, c.threshold), c.same_ab);
    EXPECT_EQ(same_fact(c.b, c.a, c.threshold), c.same_ba);
  }
}

TEST(FactMatch, JaccardThresholdIsInclusive) {
  // {uses, postgres, version} against {uses, postgres, version, daily}: 3/4.
  EXPECT_TRUE(near_duplicate("uses postgres version", "uses postgres version daily", 0.75));
  // Three shared of the smaller three: the overlap rule holds whatever the threshold.
  EXPECT_TRUE(near_duplicate("uses postgres version", "uses postgres version daily", 0.99));
  // Two words each, one shared: 1/3, and m < 3.
  EXPECT_TRUE(near_duplicate("uses postgres", "uses mysql", 1.0 / 3.0));
  EXPECT_FALSE(near_duplicate("uses postgres", "uses mysql", 0.34));
}

}  // namespace
}  // namespace orv::mem_health
