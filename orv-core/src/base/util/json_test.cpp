// The one untyped JSON parse: what it takes, what it refuses, and the
// parser's message as the error.
#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json_instances.h"

namespace orv::util {
namespace {

TEST(ParseJson, TakesOneDocumentAndKeepsTheLastOfATwiceWrittenKey) {
  struct Case {
    std::string text;
    nlohmann::json value;
  };
  for (const Case& c :
       {Case{" {\"a\": [1, 2.5, null]}\n", {{"a", {1, 2.5, nullptr}}}}, Case{"\"text\"", "text"},
        Case{"7", 7}, Case{R"({"k": 1, "k": 2})", {{"k", 2}}}}) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

TEST(ParseJson, RefusesAnythingButOneDocumentWithTheParsersMessage) {
  for (const std::string text :
       {"", "   ", "{\"a\": 1} trailing", "{\"a\": }", "[1,]", "'x'", "\"\xff\""}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(
        parsed.error().message().rfind("[json.exception.parse_error.101] parse error at line 1", 0),
        0u)
        << parsed.error().message();
  }
  EXPECT_EQ(parse_json("").error().message(),
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - unexpected end of input; expected '[', '{', or a literal");
}

// The bound holds before the parser runs: a 16 MiB run of brackets is
// refused as quickly and as cheaply as 257 of them.
TEST(ParseJson, RefusesNestingPastTwoHundredFiftySixBeforeParsing) {
  const auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto deepest = parse_json(arrays(256));
  ASSERT_TRUE(deepest) << deepest.error().message();
  EXPECT_EQ(deepest->dump(), arrays(256));
  for (const std::string& text : {arrays(257), std::string(std::size_t{16} << 20, '['),
                                  "{\"hook\":" + arrays(60000) + "}"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "invalid JSON: nesting deeper than 256");
  }
}

}  // namespace
}  // namespace orv::util
