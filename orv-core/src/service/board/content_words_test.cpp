// Board question keywords and the stop-word table.
#include "board/content_words.h"

#include <gtest/gtest.h>

#include <cctype>

namespace orv::board {
namespace {

using Words = std::vector<std::string>;

TEST(BoardContentWords, TheStopWordTable) {
  // The table is written out a second time on purpose: adding, dropping or moving a word in the
  // header fails here until this list is changed too.
  const Words expected = {
      "a",        "an",        "the",   "is",   "are",  "was",   "were",  "be",    "been",
      "being",    "and",       "or",    "but",  "if",   "then",  "else",  "when",  "where",
      "why",      "how",       "what",  "who",  "whom", "which", "this",  "that",  "these",
      "those",    "i",         "me",    "my",   "you",  "your",  "yours", "we",    "us",
      "our",      "they",      "do",    "does", "did",  "doing", "have",  "has",   "had",
      "having",   "of",        "in",    "on",   "at",   "by",    "for",   "with",  "from",
      "to",       "as",        "about", "into", "onto", "upon",  "over",  "under", "again",
      "anything", "something", "any",   "some", "all",  "no",    "yes",   "tasks", "task",
      "board"};
  EXPECT_EQ(Words(kStopWords.begin(), kStopWords.end()), expected);
}

TEST(BoardContentWords, EveryStopWordInAnyCaseIsDroppedButNotWithPunctuation) {
  for (std::string_view stop : kStopWords) {
    std::string upper(stop);
    // toupper is undefined for negative values other than EOF, and plain char may be signed, so
    // each byte goes through unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(content_words(stop), Words{}) << stop;
    EXPECT_EQ(content_words(upper), Words{}) << upper;
    // With a comma attached, the piece "the," no longer equals "the", so it comes back whole as
    // the only keyword.
    EXPECT_EQ(content_words(std::string(stop) + ","), Words{std::string(stop) + ","}) << stop;
  }
}

TEST(BoardContentWords, KeywordsOfAQuestion) {
  struct Case {
    const char* text;
    Words words;
  };
  // The second row splits at an em space (U+2003) as well as at blanks and a tab; "who" and "did"
  // go, while "it" stays because the table lacks it. The fourth row needs lower-casing beyond
  // ASCII.
  const Case cases[] = {
      {"What is THE Status of the Invoice task?", {"status", "invoice", "task?"}},
      {"  Who\u2003did   it \t", {"it"}},
      {"Any tasks, board?", {"tasks,", "board?"}},
      {"\u00c9T\u00c9 plans", {"\u00e9t\u00e9", "plans"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(content_words(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace orv::board
