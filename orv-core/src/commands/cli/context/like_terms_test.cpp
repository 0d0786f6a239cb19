// Term patterns, and what they match in a real SQLite LIKE.
#include "cli/context/like_terms.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"

namespace orv::cli::context {
namespace {

using Texts = std::vector<std::string>;

TEST(LikeTermPatterns, TwoLowerCasePatternsPerTermInOrder) {
  struct Case {
    Texts terms;
    Texts patterns;
  };
  const Case cases[] = {
      {{"Paris", "budget"}, {"paris%", "% paris%", "budget%", "% budget%"}},
      {{"\u00c9COLE"}, {"\u00e9cole%", "% \u00e9cole%"}},
      {{"50%_x"}, {"50%_x%", "% 50%_x%"}},  // left unescaped
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(like_term_patterns(c.terms), c.patterns);
}

TEST(LikeTermPatterns, MatchATermAtTheStartOfTheTextOrOfALaterWord) {
  auto c = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  const Texts patterns = like_term_patterns(Texts{"Tea"});
  auto matches = [&](const std::string& text) {
    for (const std::string& p : patterns) {
      auto st = c->prepare("SELECT ?1 LIKE ?2");
      if (!st || !st->bind_all(text, p)) return false;
      auto row = st->step();
      if (row && *row && st->column_int(0) == 1) return true;
    }
    return false;
  };
  EXPECT_TRUE(matches("tea at five"));
  EXPECT_TRUE(matches("green teapot"));
  EXPECT_FALSE(matches("steam"));
}

}  // namespace
}  // namespace orv::cli::context
