// MEMORY.md's managed block: parsing into head, body and tail, the body's
// normal form, and the rendering back, which must be stable.
#include "memory_flush/auto_memory_doc.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::memory_flush {
namespace {

const std::string B = "<!-- orv:auto-memory:begin -->";
const std::string E = "<!-- orv:auto-memory:end -->";
const std::string N =
    "<!-- This section is managed by `qo mem promote` / `qo mem compact`. Do not edit by hand. -->";

// An empty block as rendered after the head.
std::string empty_block() { return "\n" + B + "\n" + N + "\n" + E + "\n"; }

struct Case {
  const char* name;
  std::string file;
  std::string head, body, tail;
  std::string rendered;
};

TEST(AutoMemoryDoc, ParsesAndRendersTheLayoutsItMeets) {
  const Case cases[] = {
      {"empty file", "", "", "", "", empty_block()},
      {"notes only", "My notes\nmore\n\n\n", "My notes\nmore\n", "", "", "My notes\nmore\n" + empty_block()},
      {"legacy layout: bullets move into the block, an empty legacy section goes",
       "# Title\nsome notes\n\n\n## Promoted 2026-01-01\n- Decision: use SQLite\n"
       "## Compacted Memories\nno bullets here\n",
       "# Title\nsome notes\n", "## Promoted 2026-01-01\n\n- Decision: use SQLite\n", "",
       "# Title\nsome notes\n\n" + B + "\n" + N + "\n\n## Promoted 2026-01-01\n\n- Decision: use SQLite\n\n" +
           E + "\n"},
      {"legacy heading only at the very start of a line", "notes\n  ## Promoted x\n- a bullet line\n",
       "notes\n  ## Promoted x\n- a bullet line\n", "", "",
       "notes\n  ## Promoted x\n- a bullet line\n" + empty_block()},
      {"markers with trailing blanks and CR",
       "head\n" + B + "  \r\n" + N + "\r\n- a bullet here\r\n" + E + " \r\ntail\n", "head\n",
       "- a bullet here\n", " \r\ntail\n",
       "head\n\n" + B + "\n" + N + "\n\n- a bullet here\n\n" + E + "\n \r\ntail\n"},
      {"end marker before the begin marker: unmarked, a new block is added",
       E + "\n" + B + "\n- kept in the head\n", E + "\n" + B + "\n- kept in the head\n", "", "",
       E + "\n" + B + "\n- kept in the head\n" + empty_block()},
      {"a stray end marker before the block: the block is still found",
       E + "\n" + B + "\n- a fact of mine\n" + E + "\n", E + "\n", "- a fact of mine\n", "\n",
       E + "\n\n" + B + "\n" + N + "\n\n- a fact of mine\n\n" + E + "\n"},
      {"two begin markers: the block starts at the nearer one", B + "\nx\n" + B + "\n- y is here\n" + E + "\n",
       B + "\nx\n", "- y is here\n", "\n", B + "\nx\n\n" + B + "\n" + N + "\n\n- y is here\n\n" + E + "\n"},
      {"extra note lines inside the block are removed",
       B + "\n" + N + "\n" + N + "\n- item one two\n  " + N + "\n" + E + "\n", "", "- item one two\n", "\n",
       "\n" + B + "\n" + N + "\n\n- item one two\n\n" + E + "\n"},
      {"begin marker is the last line", "x\n" + B, "x\n" + B + "\n", "", "", "x\n" + B + "\n" + empty_block()},
      {"no line end after the end marker", "t\n" + B + "\n" + N + "\n" + E, "t\n", "", "",
       "t\n" + empty_block()},
      {"marker text inside a line is not a marker", "t\n" + B + "\n" + N + E + "tail",
       "t\n" + B + "\n" + N + E + "tail\n", "", "", "t\n" + B + "\n" + N + E + "tail\n" + empty_block()},
      {"marked block with head and tail",
       "# Me\n\n" + B + "\n" + N + "\n\n## Promoted 2026-02-02 10:00\n\n- Always: answer briefly\n\n" + E +
           "\n\nafter\n",
       "# Me\n\n", "## Promoted 2026-02-02 10:00\n\n- Always: answer briefly\n", "\n\nafter\n",
       "# Me\n\n" + B + "\n" + N + "\n\n## Promoted 2026-02-02 10:00\n\n- Always: answer briefly\n\n" + E +
           "\nafter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AutoMemoryDoc doc = parse_auto_memory_doc(c.file);
    EXPECT_EQ(doc.head, c.head);
    EXPECT_EQ(doc.body, c.body);
    EXPECT_EQ(doc.tail, c.tail);
    const std::string rendered = render_auto_memory_doc(doc);
    EXPECT_EQ(rendered, c.rendered);
    // A rendering parses and renders to itself.
    EXPECT_EQ(render_auto_memory_doc(parse_auto_memory_doc(rendered)), rendered);
  }
}

TEST(AutoMemoryDoc, FindsTheFirstMarkerLineByItsTrimmedText) {
  EXPECT_FALSE(find_marker_line("", B).found);
  EXPECT_FALSE(find_marker_line("x" + B + "\n", B).found);
  const auto at = find_marker_line("ab\n\t" + B + " \r\n" + B + "\n", B);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(at.offset, 3u);
  const auto last = find_marker_line("a\n" + E, E);
  EXPECT_TRUE(last.found);
  EXPECT_EQ(last.offset, 2u);
}

TEST(AutoMemoryDoc, NormalisesTheBody) {
  struct Body {
    const char* name;
    std::string in, out;
  };
  const Body bodies[] = {
      {"blank", " \n\t\n", ""},
      {"blank lines collapse and leave section ends",
       "\n\n- first bullet\n\n\n\n- second bullet\n\n## Promoted x\n- third bullet\n## Other\n\n\n",
       "- first bullet\n\n- second bullet\n\n## Promoted x\n\n- third bullet\n\n## Other\n"},
      {"legacy section kept by an indented star bullet, dropped without one",
       "## Compacted Memories\n  * old fact\n## Promoted y\n-no space\ntext\n## Mine\nfree text\n",
       "## Compacted Memories\n\n  * old fact\n\n## Mine\n\nfree text\n"},
      {"CR line ends go", "## Notes\r\n\r\n- one\r\n", "## Notes\n\n- one\n"},
      {"a heading right after text gets its empty line", "lead text\n## H\nx\n", "lead text\n\n## H\n\nx\n"},
      {"first kept section a heading, nothing before it", "\n\n## Promoted z\n- a\n", "## Promoted z\n\n- a\n"},
  };
  for (const Body& b : bodies) {
    SCOPED_TRACE(b.name);
    AutoMemoryDoc doc{"", b.in, ""};
    doc.normalise_body();
    EXPECT_EQ(doc.body, b.out);
    doc.normalise_body();
    EXPECT_EQ(doc.body, b.out) << "normal form is stable";
  }
}

}  // namespace
}  // namespace orv::memory_flush
