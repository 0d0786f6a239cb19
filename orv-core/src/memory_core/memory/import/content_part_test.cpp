// Which content parts of an imported message give text.
#include "memory/import/content_part.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orv::memory::import {
namespace {

// Runs a table with one row per kind of JSON value through content_part_text, with strings and
// "text" members in both usable and blank form.
TEST(ContentPartText, EveryKindOfValue) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"("  hello ")", "  hello "},
      {R"("  \n\t ")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"42", std::nullopt},
      {R"({"type":"text","text":" hi "})", " hi "},
      {R"({"type":"image_url","image_url":{"url":"x"}})", "[image]"},
      {R"({"text":7})", "[image]"},
      {R"({"text":"   "})", "[image]"},
      {R"(["a"])", "[image]"},
  };
  // A blank bare string gives nothing, while an object with a blank "text" still gives "[image]".
  for (const Case& c : cases) {
    EXPECT_EQ(content_part_text(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace orv::memory::import
