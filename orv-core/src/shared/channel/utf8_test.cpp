#include "channel/utf8.h"

#include <gtest/gtest.h>

namespace orv::channel {
namespace {

TEST(ChannelUtf8, LossyRepairReplacesEachMaximalBadPartOnce) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},            // a cut three-byte sequence is one part
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate: three parts
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_utf8(c.in), c.valid) << c.in;
  }
}

TEST(ChannelUtf8, FirstScalarsCutsAfterWholeCharacters) {
  EXPECT_EQ(first_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_scalars("abc", 300), "abc");
  EXPECT_EQ(first_scalars("", 3), "");
  EXPECT_EQ(first_scalars("\xF0\x9F\x98\x80z", 1), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace orv::channel
