// The skill-search tool's semantic entries: the floor, the keyword overlap
// and the written score.
#include "mcp_server/semantic_matches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

std::string entries_text(std::vector<SemanticMatch> matches, std::set<std::string> names = {}) {
  return nlohmann::json(semantic_match_entries(std::move(matches), names)).dump();
}

TEST(SemanticMatchEntries, FloorAndRounding) {
  const struct {
    double score;
    const char* written;  // nullptr: left out
  } cases[] = {
      {0.15, nullptr},
      {0.1504, "0.15"},
      {0.45678, "0.457"},
      {0.3125, "0.313"},
      {0.0, nullptr},
      {-2.0, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    const std::string got = entries_text({{"s", c.score}});
    if (c.written)
      EXPECT_EQ(got, std::string(R"([{"name":"s","semantic_score":)") + c.written + "}]") << c.score;
    else
      EXPECT_EQ(got, "[]") << c.score;
  }
}

TEST(SemanticMatchEntries, KeywordMatchesAreLeftOutByExactName) {
  EXPECT_EQ(entries_text({{"deploy", 0.99}, {"Deploy", 0.5}, {"build", 0.2}}, {"deploy"}),
            R"([{"name":"Deploy","semantic_score":0.5},{"name":"build","semantic_score":0.2}])");
  // No keyword names: every match above the floor stays, in input order.
  EXPECT_EQ(entries_text({{"b", 0.2}, {"a", 0.9}, {"c", 0.1}}),
            R"([{"name":"b","semantic_score":0.2},{"name":"a","semantic_score":0.9}])");
  EXPECT_EQ(entries_text({}), "[]");
}

}  // namespace
}  // namespace orv::mcp_server
