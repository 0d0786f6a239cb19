// The memory search tool's hit lines: numbering, score forms, text cuts.
#include "mcp_server/memory_hits.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

std::vector<json> hits_of(std::string_view array) { return json::parse(array).get<std::vector<json>>(); }

// The hits cover each kind of JSON number and each way a member can be missing or of the wrong
// type. The largest unsigned value, 18446744073709551615, has no exact double and rounds up to the
// power of two above it, so its line ends in 616.
TEST(MemoryHits, ScoreFormsAndMissingValues) {
  const auto hits = hits_of(R"([
    {"score": 1, "text": "int"},
    {"score": 0.81249, "text": "float"},
    {"score": -0.25, "text": "negative"},
    {"score": 18446744073709551615, "text": "unsigned"},
    {"score": "0.9", "text": "string score"},
    {"text": "no score"},
    {"score": 0.5},
    {"score": 0.5, "text": null},
    {"score": 0.5, "text": 7},
    "not an object",
    {"score": 0.2, "text": "multi\nline", "chunk_id": "x"}
  ])");
  // A hit without usable text keeps the blank after its score, and a hit that is no object still
  // takes number 10, so line numbers stay in step with the positions of the hits.
  EXPECT_EQ(format_memory_hits(hits), (Lines{
                                          "1. [1.000] int",
                                          "2. [0.812] float",
                                          "3. [-0.250] negative",
                                          "4. [18446744073709551616.000] unsigned",
                                          "5. [0.000] string score",
                                          "6. [0.000] no score",
                                          "7. [0.500] ",
                                          "8. [0.500] ",
                                          "9. [0.500] ",
                                          "10. [0.000] ",
                                          "11. [0.200] multi\nline",
                                      }));
  EXPECT_TRUE(format_memory_hits({}).empty());
}

// The pairs sit on either side of the limit: 500 characters stay as they are, and the 501st is
// dropped, be it one byte ("b") or three (the euro sign). A cut made by bytes would break the
// `wide` case, which is 1000 bytes long.
TEST(MemoryHits, TextKeepsItsFirst500CharactersWhole) {
  const std::string exact(500, 'a');
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\u00e9";  // two bytes each
  const std::string longer = wide + "\u20ac tail";
  std::vector<json> hits = {json{{"score", 0.5}, {"text", exact}}, json{{"score", 0.5}, {"text", exact + "b"}},
                            json{{"score", 0.5}, {"text", wide}}, json{{"score", 0.5}, {"text", longer}}};
  const Lines lines = format_memory_hits(hits);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1. [0.500] " + exact);
  // Apart from its number this line equals the one before it, which shows that a cut leaves no
  // mark.
  EXPECT_EQ(lines[1], "2. [0.500] " + exact);
  EXPECT_EQ(lines[2], "3. [0.500] " + wide);
  EXPECT_EQ(lines[3], "4. [0.500] " + wide);
}

}  // namespace
}  // namespace orv::mcp_server
