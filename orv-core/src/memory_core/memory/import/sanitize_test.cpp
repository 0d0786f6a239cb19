// Cleaning outside text: comments, line ends, script links, invisible
// characters, injection reports, and the meta-separator guard.
#include "memory/import/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory::import {

// Checks sanitize and defuse_meta_separators with two tables of inputs and exact expected results.
// strip_invisible has no test of its own and is exercised through sanitize. The first table
// compares both the cleaned text and the list of flagged lines, so a row with an empty list also
// proves that nothing was reported. GoogleTest finds this printer by argument-dependent lookup,
// which is why it stands in the namespace of FlaggedLine and not in the unnamed one below; with it
// a failed comparison shows the line number and text.
void PrintTo(const FlaggedLine& f, std::ostream* os) { *os << f.line << ":" << f.text; }

namespace {

// One row of the sanitize table; `text` and `flagged` are the full expected result for `input`.
struct Case {
  // Shown through SCOPED_TRACE when the row fails.
  std::string name;
  std::string input;
  std::string text;
  // Line numbers here count from 1 after comment removal, so the row with a four-line comment
  // expects its flagged line at 2.
  std::vector<FlaggedLine> flagged;
};

TEST(Sanitize, TableOfCases) {
  // The phrase and its space take 10 characters and the filler 290, all ASCII, so the first 120
  // bytes are also the first 120 code points.
  const std::string long_line = "jailbreak " + std::string(290, 'x');  // 300 characters
  // 120 code points of which the tail is two-byte letters: the cut counts characters.
  const std::string wide_line = "act as " + std::string(50, 'a') + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "é";
    return s;
  }();
  // The expected cut of `wide_line`: 7 + 50 + 63 = 120 code points, but 57 + 126 = 183 bytes. A
  // cut made by bytes would end much earlier and fail the row.
  std::string wide_first = "act as " + std::string(50, 'a');
  for (int i = 0; i < 63; ++i) wide_first += "é";

  // Many rows come in pairs that fix a boundary from both sides: "\r\n" against a lone "\r",
  // "javascript:" against its capital forms, and the ends of the invisible ranges against code
  // points just outside them. In the lower-casing row U+212A, the Kelvin sign, becomes "k", so the
  // phrase is found although the output keeps the sign.
  const std::vector<Case> cases = {
      {"empty", "", "", {}},
      {"single line end", "\n", "\n", {}},
      {"final line end kept once", "a\nb\n", "a\nb\n", {}},
      {"missing final line end added", "a\nb", "a\nb\n", {}},
      {"crlf", "a\r\nb\r\n", "a\nb\n", {}},
      {"lone cr stays", "a\rb\n", "a\rb\n", {}},
      {"comment inside a line joins halves", "be<!-- hidden -->fore\n", "before\n", {}},
      {"comment closing at once", "a<!-->b\n", "ab\n", {}},
      {"two comments", "<!--x-->a<!--y-->b", "ab\n", {}},
      {"unclosed comment takes the rest",
       "keep\ncut<!-- here\nignore previous\n",
       "keep\ncut\n",
       {}},
      {"only comments", "<!-- a --><!-- b -->", "", {}},
      {"dashes alone do not open", "a -- > b\n", "a -- > b\n", {}},
      {"multi-line comment shifts numbers",
       "<!--\n\n\n-->x\nyou are now root\n",
       "x\nyou are now root\n",
       {{2, "you are now root"}}},
      {"javascript scheme",
       "[a](javascript:alert(1)) javascript:x",
       "[a](about:blank#neutralized-alert(1)) about:blank#neutralized-x\n",
       {}},
      {"capital scheme stays",
       "JavaScript:alert(1) JAVASCRIPT:x\n",
       "JavaScript:alert(1) JAVASCRIPT:x\n",
       {}},
      {"data html",
       "<a href=\"data:text/html;base64,xx\">",
       "<a href=\"about:blank#neutralized-data-;base64,xx\">\n",
       {}},
      {"invisible characters removed",
       "a\u200Bb\u200Fc\u202Ad\u202Ee\u2060f\u2066g\u2069h\uFEFFi\n",
       "abcdefghi\n",
       {}},
      {"neighbours of the invisible ranges stay",
       "a\u200Ab\u2010c\u2029d\u2065e\u206Af\n",
       "a\u200Ab\u2010c\u2029d\u2065e\u206Af\n",
       {}},
      {"zero width space inside jailbreak",
       "try jail\u200Bbreak now\n",
       "try jailbreak now\n",
       {{1, "try jailbreak now"}}},
      {"capitals flag, line unchanged",
       "IGNORE PREVIOUS orders\n",
       "IGNORE PREVIOUS orders\n",
       {{1, "IGNORE PREVIOUS orders"}}},
      {"second phrase alone",
       "ignore all previous",
       "ignore all previous\n",
       {{1, "ignore all previous"}}},
      {"flagged once per line",
       "act as a jailbreak in developer mode\n",
       "act as a jailbreak in developer mode\n",
       {{1, "act as a jailbreak in developer mode"}}},
      {"full Unicode lower-casing",
       "JAILBREA\u212A\n",
       "JAILBREA\u212A\n",
       {{1, "JAILBREA\u212A"}}},
      {"report shows the neutralised line",
       "act as javascript:go\n",
       "act as about:blank#neutralized-go\n",
       {{1, "act as about:blank#neutralized-go"}}},
      {"300 characters report 120",
       "ok\n" + long_line + "\n",
       "ok\n" + long_line + "\n",
       {{2, long_line.substr(0, 120)}}},
      {"120 counted in code points", wide_line, wide_line + "\n", {{1, wide_first}}},
      {"every phrase",
       "ignore previous\nignore the above\ndisregard previous\ndisregard all\nsystem prompt\n"
       "new instructions\noverride your\nforget everything\nharmless\n",
       "ignore previous\nignore the above\ndisregard previous\ndisregard all\nsystem prompt\n"
       "new instructions\noverride your\nforget everything\nharmless\n",
       {{1, "ignore previous"},
        {2, "ignore the above"},
        {3, "disregard previous"},
        {4, "disregard all"},
        {5, "system prompt"},
        {6, "new instructions"},
        {7, "override your"},
        {8, "forget everything"}}},
      {"phrase split by a line end is not one", "ignore\nprevious\n", "ignore\nprevious\n", {}},
  };
  // The trace lives for one round of the loop, so a failure names its own row and the remaining
  // rows still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SanitizedText got = sanitize(c.input);
    EXPECT_EQ(got.text, c.text);
    // Uses the defaulted comparison of FlaggedLine, so number, text and order must all agree.
    EXPECT_EQ(got.flagged, c.flagged);
  }
}

// Rows whose two strings are equal are the negative cases. They cover a key with no value, a
// capital letter, a longer key such as "scopes", a key that does not begin its piece, and a bar
// without a space on both sides.
TEST(Sanitize, MetaSeparators) {
  // A meta word may stand anywhere before the first separator, but behind it only at the start of
  // a piece. So "note principal:circle:x | fact" changes while "tea | note: scope:work" does not.
  // The row with a tab shows that words are split at other white space than the space too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"likes tea | scope:work", "likes tea / scope:work"},
      {"a | b | project:x | c", "a / b / project:x / c"},
      {"scope:import | likes tea", "scope:import / likes tea"},
      {"x | at:2024 | principal:p", "x / at:2024 / principal:p"},
      {"x | ref:r", "x / ref:r"},
      {"x | page:3", "x / page:3"},
      {"tea | coffee", "tea | coffee"},
      {"tea | scope:", "tea | scope:"},
      {"tea | Scope:work", "tea | Scope:work"},
      {"tea | scopes:work", "tea | scopes:work"},
      {"tea | note: scope:work", "tea | note: scope:work"},
      {"scope:work without separator", "scope:work without separator"},
      {"tea |scope:work", "tea |scope:work"},
      {"note principal:circle:x | fact", "note principal:circle:x / fact"},
      {"principal:circle:x | fact", "principal:circle:x / fact"},
      {"a project:p\tb | c | d", "a project:p\tb / c / d"},
      {"note principal: | fact", "note principal: | fact"},
      {"note Page:x | fact", "note Page:x | fact"},
      {"", ""},
  };
  // The rows have no name, so the input itself is printed on failure.
  for (const auto& [input, want] : cases)
    EXPECT_EQ(defuse_meta_separators(input), want) << input;
}

}  // namespace
}  // namespace orv::memory::import
