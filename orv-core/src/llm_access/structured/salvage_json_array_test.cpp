/*
 * Exercises the two ways an array is read from a reply: parsed whole, or rescued object by object
 * when that fails. Each test checks the items, the `salvaged` flag or the line on standard error,
 * since a whole parse must be silent and a rescue must report its count. The last test holds the
 * inputs from which nothing can be kept.
 */
#include "structured/salvage_json_array.h"

#include <gtest/gtest.h>

namespace orv::structured {
namespace {

using nlohmann::json;

// Covers prose around the array, tagged and untagged fences, and an empty array. In the fenced
// case the later [9] must not count, because the text is cut at the closing fence before the
// brackets are looked for.
TEST(SalvageJsonArray, ReadsWholeArraysWhereverTheyStand) {
  struct Case {
    const char* text;
    const char* items;  // the expected elements as a JSON array
  };
  const Case cases[] = {
      {R"([{"q":"a"},{"q":"b"}])", R"([{"q":"a"},{"q":"b"}])"},
      {"Here you go:\n[1, 2, \"x\"]\nThanks!", R"([1,2,"x"])"},
      {"```json\n[{\"q\":\"fenced\"}]\n```\nand [9] after the fence", R"([{"q":"fenced"}])"},
      {"```\n[{\"q\":\"untagged\"}]\n```", R"([{"q":"untagged"}])"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto got = salvage_json_array(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.text;
    // Comparing as JSON ignores spacing, so "[1, 2, \"x\"]" equals [1,2,"x"].
    EXPECT_EQ(json(got.items), json::parse(c.items)) << c.text;
    EXPECT_FALSE(got.salvaged) << c.text;
  }
}

TEST(SalvageJsonArray, KeepsTheCompleteObjectsOfACutArray) {
  // There is no ']' at all, so the whole parse is not tried. The braces inside "a}{" must not move
  // the depth, the nested {"d": 1} takes it to 2 and back, and the third object never returns to 0
  // and is dropped.
  const std::string cut = R"([{"q":"a}{"},{"q":"b", "n": {"d": 1}}, {"q":"c")";
  ::testing::internal::CaptureStderr();
  auto got = salvage_json_array(cut);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[extraction] salvaged 2 complete entries from malformed/truncated JSON (" +
                std::to_string(cut.size()) + " chars)\n");
  EXPECT_TRUE(got.salvaged);
  EXPECT_EQ(json(got.items), json::parse(R"([{"q":"a}{"},{"q":"b","n":{"d":1}}])"));

  ::testing::internal::CaptureStderr();
  // One rescued object changes the wording to "entry"; the 19 characters are the length of the
  // whole text, not of the part that was kept.
  got = salvage_json_array(R"([{"q":"a"},{"q":"b")");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[extraction] salvaged 1 complete entry from malformed/truncated JSON (19 chars)\n");
  EXPECT_EQ(json(got.items), json::parse(R"([{"q":"a"}])"));

  // An escaped quote does not end the string, so its brace stays text.
  got = salvage_json_array(R"x([{"q":"say \"}\" twice"}, {"q":)x");
  EXPECT_EQ(json(got.items), json::parse(R"([{"q":"say \"}\" twice"}])"));
}

// The fenced object has no '[' to start from, "[1, 2" holds no object, and the last text never
// closes its brace. The flag stays false and nothing is printed, because both depend on at least
// one rescued object.
TEST(SalvageJsonArray, NothingToRescueGivesAnEmptyList) {
  for (const char* text :
       {"", "no array here", "```json\n{\"q\":\"an object\"}\n```", "[1, 2", "[{\"q\":"}) {
    ::testing::internal::CaptureStderr();
    auto got = salvage_json_array(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
    EXPECT_TRUE(got.items.empty()) << text;
    EXPECT_FALSE(got.salvaged) << text;
  }
}

}  // namespace
}  // namespace orv::structured
