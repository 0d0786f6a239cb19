// Escaped text in LIKE patterns, checked by SQLite itself.
#include "sqlite/like.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/sqlite.h"

namespace orv::sqlite {
namespace {

TEST(LikeEscaped, WildcardsAndTheEscapeMatchOnlyThemselves) {
  EXPECT_EQ(like_escaped("a%b_c\\d"), "a\\%b\\_c\\\\d");
  EXPECT_EQ(like_escaped("plain.host"), "plain.host");

  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(c) << c.error().message();
  struct Case {
    std::string prefix, candidate;
    bool matches;
  };
  // Unescaped, each false row would match: 50%% takes "500 off", a_b% takes "axb/c", and \x, read
  // as an escaped x, takes "c:x\y".
  const std::vector<Case> cases = {
      {"50%", "50% off", true}, {"50%", "500 off", false},   {"a_b", "a_b/c", true},
      {"a_b", "axb/c", false},  {"c:\\x", "c:\\x\\y", true}, {"c:\\x", "c:x\\y", false},
      {"", "anything", true},
  };
  for (const Case& t : cases) {
    // The % joined on after escaping stays a wildcard, so this tests a prefix; an empty prefix
    // leaves a bare %, which matches any text. Arguments bind by number: ?1 is the pattern.
    auto m =
        c->query_int("SELECT ?2 LIKE ?1 ESCAPE '\\'", like_escaped(t.prefix) + "%", t.candidate);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, t.matches ? 1 : 0) << t.prefix << " vs " << t.candidate;
  }
}

}  // namespace
}  // namespace orv::sqlite
