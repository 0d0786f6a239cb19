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
  struct Case {
    std::string in;
    std::size_t count;
    std::string out;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"abc", 300, "abc"},
      {"abc", 3, "abc"},  // exactly as long as the count
      {"abc", 0, ""},
      {"", 3, ""},
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},  // never inside a sequence
      {"\xE2\x82z", 1, "\xE2\x82"},        // a cut sequence is one character
      {"a\xFF\xFE" "b", 3, "a\xFF\xFE"},     // each bad byte is one
      {"\x80\x80xy", 3, "\x80\x80x"},       // stray continuation bytes count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_scalars(c.in, c.count), c.out) << c.in << " " << c.count;
    const std::string_view view = first_scalars_view(c.in, c.count);
    EXPECT_EQ(view, c.out);
    EXPECT_EQ(view.data(), c.in.data());  // a view into the text, not a copy
  }
}

}  // namespace
}  // namespace orv::channel
