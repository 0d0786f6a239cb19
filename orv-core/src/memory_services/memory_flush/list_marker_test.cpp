/*
 * Runs strip_list_marker over a table of lines and compares the text left, with rows for nested
 * quotes, repeated markers, a full-width space and dashes that belong to the text.
 */
#include "memory_flush/list_marker.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::memory_flush {
namespace {

TEST(StripListMarker, TakesOffQuoteListAndAsteriskMarksOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  - item  ", "item"},
      {"* item", "item"},
      {"> - quoted item", "quoted item"},
      {">> > nested", "nested"},
      {"- - * twice", "twice"},
      {"**bold** rest", "bold** rest"},
      {"-3 degrees", "-3 degrees"},  // a dash without white space is text
      {"--flag", "--flag"},
      {"-", ""},
      {"- ", ""},
      {"\u3000- wide space", "wide space"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The input is added to the message because all rows share this one check.
    EXPECT_EQ(std::string(strip_list_marker(c.in)), c.out) << "in: " << c.in;
  }
}

}  // namespace
}  // namespace orv::memory_flush
