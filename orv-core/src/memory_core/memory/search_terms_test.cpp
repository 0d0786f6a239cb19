// Choosing and quoting the keyword leg's MATCH terms.
#include "memory/search_terms.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orv::memory::search {
namespace {

using Words = std::vector<std::string>;

// Keeps its own copy of the word list, so a word lost or misspelled in the table fails here by
// name.
TEST(StopWords, EveryListedWordInAnyAsciiCaseAndNothingElse) {
  const std::string listed =
      "a an the and or but if so as than is are was were be been being am do does did doing has "
      "have had having will would could should may might can must shall of in on at to for with "
      "by from into onto upon about over under this that these those it its they them their what "
      "when where why how who which i me my we us our you your not no yes just only also very";
  std::istringstream in(listed);
  std::string word;
  int count = 0;
  while (in >> word) {
    ++count;
    EXPECT_TRUE(is_stop_word(word)) << word;
    std::string upper = word;
    // Works only because the listed words hold nothing but the letters a to z.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(is_stop_word(upper)) << upper;
  }
  // Guards the copy above, not the table: a word dropped from the string would otherwise go
  // untested.
  EXPECT_EQ(count, 81);
  // "abouts" has six letters and is turned away by the table, "shoulds" has seven and stops at the
  // length check, and "the " fails because nothing trims the space.
  for (const char* other : {"", "th", "thé", "dog", "NEAR", "abouts", "shoulds", "the "}) {
    EXPECT_FALSE(is_stop_word(other)) << other;
  }
}

// Compares whole lists, order included. In the first case "The" goes as a stop word, "Dog" stays,
// and "dog" and "DOG" fold onto it.
TEST(SelectTerms, Cases) {
  struct Case {
    Words words;
    std::size_t limit;
    Words chosen;
  };
  const Case cases[] = {
      {{"The", "Dog", "dog", "DOG", "barked"}, 16, {"Dog", "barked"}},
      {{"the", "is", "OF", "what"}, 16, {}},
      {{"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10"}, 4, {"w1", "w2", "w3", "w4"}},
      // A duplicate does not use up the limit.
      {{"alpha", "ALPHA", "beta"}, 2, {"alpha", "beta"}},
      {{"alpha", "beta"}, 0, {}},
      // Only ASCII letters fold: these are two different terms.
      {{"Éclair", "éclair"}, 16, {"Éclair", "éclair"}},
      // "not" is a stop word in any case; "Near" is a plain word.
      {{"not", "NOT", "Near", "e-mail"}, 16, {"Near", "e-mail"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_terms(c.words, c.limit), c.chosen) << ::testing::PrintToString(c.words);
  }
}

// Stop words are not dropped at this step, so "or" passes through bare while "OR" is quoted.
TEST(PrepareTerms, QuotesSyntaxAndKeepsTheRest) {
  EXPECT_EQ(prepare_terms({"e-mail", "NOT", "OR", "AND", "NEAR", "Near", "or", "plain"}, 16),
            (Words{"\"e-mail\"", "\"NOT\"", "\"OR\"", "\"AND\"", "\"NEAR\"", "Near", "or", "plain"}));
  EXPECT_EQ(prepare_terms({"a", "b", "c"}, 2), (Words{"a", "b"}));
  EXPECT_EQ(prepare_terms({"a"}, 0), Words{});
}

}  // namespace
}  // namespace orv::memory::search
