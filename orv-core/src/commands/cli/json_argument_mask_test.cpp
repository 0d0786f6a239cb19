/*
 * Checks mask_json_secrets by comparing whole strings, so a shifted space, a reordered key or a
 * rewritten escape fails just as an unmasked value does. One test runs a table of words with their
 * exact results, among them text that is not JSON and must come back untouched. The other builds
 * nested text on both sides of the 256-level bound.
 */
#include "cli/json_argument_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::cli {
namespace {

TEST(JsonArgumentMask, SecretMembersAreMaskedAtAnyDepthAndTheRestKeptAsWritten) {
  struct Case {
    const char* word;
    const char* want;
  };
  const Case cases[] = {
      {R"({"api_key":"sk-live-0123456789abcdef","q":"x"})", R"({"api_key":"sk-l...cdef","q":"x"})"},
      {R"({ "q" : 1 ,  "password" :"hunter2" })", R"({ "q" : 1 ,  "password" :"h..." })"},
      {R"({"a":[{"b":{"accessToken":"abcdefghijklmnop"}}]})",
       R"({"a":[{"b":{"accessToken":"abcd...mnop"}}]})"},
      {R"([{"X-Auth-Token":"t"},{"clientSecret":"s"}])",
       R"([{"X-Auth-Token":"t..."},{"clientSecret":"s..."}])"},
      {R"({"pin_key":123456,"credentials":{"user":"u","pass":"p"},"tokens":["a","b"]})",
       R"({"pin_key":"***","credentials":"***","tokens":"***"})"},
      {R"({"\u0061pi_key":"0123456789abcdef"})", R"({"\u0061pi_key":"0123...cdef"})"},
      {R"({"keyword":"kept","monkey":"kept","path":"a\"b"})",
       R"({"keyword":"kept","monkey":"kept","path":"a\"b"})"},
      {R"({"api_key":""})", R"({"api_key":"***"})"},
      {"{}", "{}"},
      {"not json {\"api_key\":\"x\"}", "not json {\"api_key\":\"x\"}"},
      {R"("api_key")", R"("api_key")"},
      {"42", "42"},
      {R"({"api_key":"x")", R"({"api_key":"x")"},  // not JSON: as it is
  };
  for (const auto& c : cases) EXPECT_EQ(mask_json_secrets(c.word), c.want) << c.word;
}

TEST(JsonArgumentMask, ASecretAtTheNestingBoundIsMaskedAndDeeperTextIsNotLogged) {
  // The object is itself one level, so 255 brackets on each side make depth 256.
  const auto nested = [](int depth) {
    return std::string(depth - 1, '[') + R"({"password":"hunter22"})" + std::string(depth - 1, ']');
  };
  EXPECT_EQ(mask_json_secrets(nested(256)),
            std::string(255, '[') + R"({"password":"h..."})" + std::string(255, ']'));
  EXPECT_EQ(mask_json_secrets(nested(257)), "[JSON nested deeper than 256 levels, not logged]");
}

}  // namespace
}  // namespace orv::cli
