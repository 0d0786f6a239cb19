// The notification line test and the reduction of kept message lines.
#include "memory_extraction/kept_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory_extraction {
namespace {

using Lines = std::vector<std::string>;

// The last two lines show what counts as leading white space: blanks and tabs, and also the
// ideographic space U+3000.
TEST(IsKeptLine, BoilerplatePrefixesAreDroppedAfterLeadingWhiteSpace) {
  const char* dropped[] = {
      "[SYSTEM NOTIFICATION - NOT USER INPUT]",
      "This is an automated background-task event.",
      "Do NOT interpret this as user acknowledgement",
      "No human input has been received since 10:00",
      "<task-notification>",
      "</task-notification>",
      "<task-id>t1</task-id>",
      "<tool-use-id>u</tool-use-id>",
      "<output-file>/tmp/o</output-file>",
      "<status>completed</status>",
      "<note>x</note>",
      "  \t<status>",
      "\u3000<note>",
  };
  for (const char* line : dropped) EXPECT_FALSE(is_kept_line(line)) << line;
  // Near misses that must stay: a tag in mid-line, another letter case, and "[SYSTEM
  // NOTIFICATION]", which lacks the rest of its prefix. The summary line is kept here because
  // unwrapping it is the work of kept_message_lines.
  const char* kept[] = {
      "", "   ", "status: fine", "a <status> in the middle", "<Status>", "[SYSTEM NOTIFICATION]",
      "<summary>s</summary>",
  };
  for (const char* line : kept) EXPECT_TRUE(is_kept_line(line)) << line;
}

TEST(KeptMessageLines, ReducesEachKeptLine) {
  struct Case {
    const char* text;
    Lines lines;
  };
  // An unclosed tag gives an empty line, not a missing one, so {""} and {} are different results
  // here. "\n" is one empty line, while the empty text has none.
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      // The summary and result tags give what they wrap, up to the first close.
      {"  <summary>Build finished</summary>", {"Build finished"}},
      {"<summary>", {""}},
      {"<summary>no close", {""}},
      {"<summary>a</summary> b </summary>", {"a"}},
      {"<result>done</result> and more", {"done"}},
      {"\t<result>all passed", {""}},
      // A line closing a result keeps what stands before its first close.
      {"  the cache was warm</result>  ", {"  the cache was warm"}},
      {"x</result>y</result>", {"x"}},
      {"</result>", {""}},
      {"a </result> b", {"a </result> b"}},
      {"plain <summary>x</summary>", {"plain <summary>x</summary>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_message_lines(c.text), c.lines) << c.text;
}

// Walks a whole notification through both steps, with "\r\n" and "\n" mixed. Of its ten lines six
// are boilerplate. The empty line between the status and the summary survives as "", and the
// summary and result come out unwrapped.
TEST(KeptMessageLines, DropsNotificationBoilerplateAndKeepsTheRestInOrder) {
  const std::string text =
      "[SYSTEM NOTIFICATION - NOT USER INPUT]\r\n"
      "<task-notification>\n"
      "<task-id>t1</task-id>\n"
      "<status>completed</status>\n"
      "\n"
      "  <summary>Build finished</summary>\n"
      "<result>all 12 tests passed</result>\n"
      "<note>ignore</note>\n"
      "</task-notification>\n"
      "thanks\n";
  EXPECT_EQ(kept_message_lines(text),
            (Lines{"", "Build finished", "all 12 tests passed", "thanks"}));
}

}  // namespace
}  // namespace orv::memory_extraction
