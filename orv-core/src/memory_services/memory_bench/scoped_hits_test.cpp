// The retrieval bench's hits: scope filter, text and score readings.
#include "memory_bench/scoped_hits.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::retrieval_bench {
namespace {

using nlohmann::json;
using Hits = std::vector<ScopedHit>;

// Each field falls back by itself: the string score "3" reads as 0.0 while its text "b" stays, and
// the number 7 as text reads as empty while its score 0.25 stays.
TEST(ScopedHits, ReadsTextAndScoreOfEveryHitWithoutAPrefix) {
  const json hits = json::parse(R"([
    {"text": "a", "score": 3, "chunk_scope": "web"},
    {"text": "b", "score": "3"},
    {"text": 7, "score": 0.25},
    {"score": -2},
    {"text": "c", "score": null},
    {"text": "d", "score": 18446744073709551615},
    "not an object"
  ])");
  EXPECT_EQ(scoped_hits(hits, std::nullopt),
            (Hits{{"a", 3.0}, {"b", 0.0}, {"", 0.25}, {"", -2.0}, {"c", 0.0},
                  {"d", 18446744073709551615.0}, {"", 0.0}}));
}

TEST(ScopedHits, APrefixKeepsOnlyHitsWhoseScopeStartsWithIt) {
  const json hits = json::parse(R"([
    {"text": "1", "score": 1, "chunk_scope": "capture:web:chatgpt"},
    {"text": "2", "score": 2},
    {"text": "3", "score": 3, "chunk_scope": "capture"},
    {"text": "4", "score": 4, "chunk_scope": null},
    {"text": "5", "score": 5, "chunk_scope": "Capture:web"},
    {"text": "6", "score": 6, "chunk_scope": "capture:web"},
    "capture:web"
  ])");
  // The match is bytewise and from the start: "capture" is shorter than the prefix and
  // "Capture:web" differs in case, so both drop out, as does the bare string, which has no fields.
  EXPECT_EQ(scoped_hits(hits, "capture:web"), (Hits{{"1", 1.0}, {"6", 6.0}}));
  // An empty prefix still needs a string scope.
  EXPECT_EQ(scoped_hits(hits, "").size(), 4u);
}

TEST(ScopedHits, ANonArrayHoldsNoHits) {
  // Iterating a JSON object visits its values, so without the array check "a" would come back as
  // one hit.
  EXPECT_TRUE(scoped_hits(json::object({{"text", "a"}}), std::nullopt).empty());
  EXPECT_TRUE(scoped_hits(json(), std::nullopt).empty());
}

}  // namespace
}  // namespace orv::retrieval_bench
