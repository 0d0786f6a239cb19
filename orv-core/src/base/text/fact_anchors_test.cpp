// Fact anchors: each of the three scans on its own, their merge (byte order,
// repeats dropped), the phrase limits at their boundaries, other scripts, and
// bytes that are not UTF-8.
#include "text/fact_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::text {
namespace {

using Anchors = std::vector<std::string>;

// `what` appears only in the failure message, to tell the rows of one table apart.
struct Case {
  const char* what;
  std::string text;
  Anchors anchors;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(fact_anchors(c.text), c.anchors) << c.what << ": " << c.text;
}

// "Then" is missing from the first result because the word before it, "10:30.", ends in a stop,
// although the number scan cuts that stop off. "NASA" is the first word, "OK" has no lower-case
// letter, "iPhone" starts with one and "Al" has only two bytes.
TEST(FactAnchors, MixedTexts) {
  expect_cases({
      {"all three kinds", "Met Alice at 10:30. Then Bob said \"ship it\".",
       {"10:30", "Alice", "Bob", "ship it"}},
      {"straight quotes examine the stretch between phrases",
       "he said \"red door\" to them and \"blue\" then", {"blue", "red door", "then", "to them and"}},
      {"repeats once; the first word never", "Paris is far, Paris is big", {"Paris"}},
      {"capitals only, lower first, too short", "NASA met iPhone Al OK McDonald", {"McDonald"}},
      {"empty", "", {}},
      {"nothing to anchor", "just some lower case words here", {}},
  });
}

// A run may hold marks but must begin at an ASCII digit, so ".,:5:,." gives just "5". In "1a2" the
// "a" ends the first run and is skipped, and the second run starts at the "2".
TEST(FactAnchors, Numbers) {
  expect_cases({
      {"time with suffix", "at 10:30am", {"10:30"}},
      {"thousands and decimals", "cost 1,000.50 total", {"1,000.50"}},
      {"trailing stop cut", "version 2.", {"2"}},
      {"one run over commas", "3,5,7", {"3,5,7"}},
      {"marks before the digit are not part of the run", "x .,:5:,. y", {"5"}},
      {"the ending character is consumed", "1a2", {"1", "2"}},
      {"other scripts' digits do not count", "\u0661\u0662 and \uFF13", {}},
      {"a lone digit at the end", "room 7", {"7"}},
  });
}

TEST(FactAnchors, QuotedPhrases) {
  // One phrase at the byte limit and one just past it; both hold no spaces, so only the length can
  // decide.
  const std::string eighty(80, 'x');
  const std::string eighty_one(81, 'x');
  expect_cases({
      {"before the first quote never counts", "Intro text \"ab\"", {"ab"}},
      {"no closing quote: the piece runs to the end", "x \"open ended phrase", {"open ended phrase"}},
      {"one byte is too short", "x \"a\" y", {}},
      {"80 bytes is kept", "x \"" + eighty + "\"", {eighty}},
      {"81 bytes is not", "x \"" + eighty_one + "\"", {}},
      {"six words are kept", "x \"one two three four five six\"", {"one two three four five six"}},
      {"seven words are not", "x \"one two three four five six seven\"", {}},
      {"trimmed before measuring", "x \"  ok  \"", {"ok"}},
      {"curly pair", "x \u201Cgreen light\u201D and more", {"green light"}},
      {"curly piece cut at its closing mark", "x \u201Cfirst\u201D tail \u201Csecond\u201D tail",
       {"first", "second"}},
      {"curly phrase of seven words", "x \u201Cone two three four five six seven\u201D", {}},
      {"curly phrase of 81 bytes", "x \u201C" + eighty_one + "\u201D", {}},
  });
}

// "(Alice)." is trimmed to "Alice", but the untrimmed word ends in a stop, so "Bob" is skipped and
// "Carol" is kept. In the first row each capitalised word is either the first or follows a stop,
// which leaves nothing.
TEST(FactAnchors, CapitalisedWords) {
  expect_cases({
      {"after a colon, a question and an exclamation", "Note: Alpha ok? Beta yes! Gamma",
       {}},
      {"punctuation trimmed, stop remembered before trimming", "we met (Alice). Bob then Carol",
       {"Alice", "Carol"}},
      {"three bytes is enough", "see Ann and Bo", {"Ann"}},
      {"other scripts", "\u0432\u0438\u0434\u0435\u043B \u041C\u043E\u0441\u043A\u0432\u0430 and "
                        "\u00C9mile",
       {"\u00C9mile", "\u041C\u043E\u0441\u043A\u0432\u0430"}},
      {"capitals of another script only", "see \u041C\u041E\u0421", {}},
      {"inner punctuation is kept", "ask O'Brien-Smith", {"O'Brien-Smith"}},
  });
}

TEST(FactAnchors, SortedByBytesWithoutRepeats) {
  // Upper case sorts before lower case, digits before letters, and a byte
  // above 0x7F after all of ASCII.
  EXPECT_EQ(fact_anchors("x \u201Czeta\u201D Alpha 42 \u00C9mile \u201Czeta\u201D Alpha 42"),
            (Anchors{"42", "Alpha", "zeta", "\u00C9mile"}));
}

// The literal is split after \xFF because the hex escape would otherwise take in the "Da" of
// "Dana". The word made of \xE2\x80 alone is trimmed to nothing, and the last \xFF simply ends the
// number run.
TEST(FactAnchors, BytesThatAreNotUtf8) {
  // A stray byte is neither a letter nor white space: it is trimmed off a
  // word and never starts one.
  EXPECT_EQ(fact_anchors("see \xFF" "Dana\xC3 and \xE2\x80 Eve 12\xFF"),
            (Anchors{"12", "Dana", "Eve"}));
}

}  // namespace
}  // namespace orv::text
