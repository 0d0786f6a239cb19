#include "util/form_text.h"

#include <gtest/gtest.h>

namespace orv::util {
namespace {

TEST(FormText, DecodesPlusAndEscapes) {
  struct Case {
    const char* text;
    std::optional<std::string> lenient;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"a+b%20c", "a b c", "a b c"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz1", "%zz1", std::nullopt},
      {"%2B", "+", "+"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_decode(c.text), c.lenient) << c.text;
    EXPECT_EQ(form_decode(c.text, true), c.strict) << c.text;
  }
}

TEST(FormText, EscapesTheFiveHtmlCharacters) {
  EXPECT_EQ(html_escape("<a href=\"x\">Tom's & co</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; co&lt;/a&gt;");
  EXPECT_EQ(html_escape("plain"), "plain");
}

}  // namespace
}  // namespace orv::util
