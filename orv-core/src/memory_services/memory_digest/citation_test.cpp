// Which summary line endings the citation pattern takes, and what group 1 holds.
#include "memory_digest/citation.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>

namespace orv::memory_digest {
namespace {

TEST(CitationPattern, MatchesOnlyATrailingBracketOfSources) {
  struct Case {
    const char* line;
    std::optional<std::string> inside;  // nothing: no match
  };
  // The bracket must be the last thing in the text apart from white space and one full stop, and
  // "[   ]" matches because white space alone satisfies the group.
  const Case cases[] = {
      {"Ada moved the launch to May [1, 3, W2].", "1, 3, W2"},
      {"Ada moved the launch [1, 3] and then more words", std::nullopt},
      {"Nothing backs this [   ]", "   "},
      {"lower-case work logs too [w2,2]  .  ", "w2,2"},
      {"one note [9]\n", "9"},
      {"the last bracket counts [x] then [4]", "4"},
      {"two dots are not a sentence end [4]..", std::nullopt},
      {"other separators [1;2]", std::nullopt},
      {"letters besides W [a1]", std::nullopt},
      {"an empty bracket []", std::nullopt},
      {"no bracket at all", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string inside;
    // PartialMatch, because the pattern is tied to the end of the text only; `inside` receives
    // group 1.
    const bool matched = re2::RE2::PartialMatch(c.line, citation_pattern(), &inside);
    EXPECT_EQ(matched, c.inside.has_value()) << c.line;
    if (matched && c.inside) {
      EXPECT_EQ(inside, *c.inside) << c.line;
    }
  }
  // Two calls give the same address, so the pattern is one shared object and not compiled anew.
  EXPECT_EQ(&citation_pattern(), &citation_pattern());
}

}  // namespace
}  // namespace orv::memory_digest
