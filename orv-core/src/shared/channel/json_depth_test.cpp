#include "channel/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::channel {
namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ChannelJsonDepth, RefusesOnlyWhatOpensPastTwoHundredFiftySix) {
  const std::string objects_256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i < 256; ++i) s += "}";
    return s;
  }();
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {"", true},
      {"not json at all", true},
      {arrays(256), true},
      {arrays(257), false},
      {objects_256, true},
      {"[" + objects_256 + "]", false},
      {std::string(257, '['), false},  // refused before the text ends
      // siblings do not add up: each closes before the next opens
      {"[" + arrays(255) + "," + arrays(255) + "]", true},
      // mixed objects and arrays count alike
      {"{\"a\":" + arrays(255) + "}", true},
      {"{\"a\":" + arrays(256) + "}", false},
      // brackets inside strings are text
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"{\"" + std::string(1000, '{') + "\":1}", true},
      // an escaped quote does not end the string, an escaped backslash does not
      // hide the closing quote
      {"[\"\\\"" + std::string(300, '[') + "\"]", true},
      {"[\"\\\\\"" + std::string(300, '[') + "]", false},
      // stray closers cannot buy depth for later openers
      {std::string(100, ']') + arrays(257), false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text), c.within) << c.text.substr(0, 60);
}

}  // namespace
}  // namespace orv::channel
