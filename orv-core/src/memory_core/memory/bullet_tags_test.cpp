// The category table and the readers of memory bullets.
#include "memory/bullet_tags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orv::memory {
namespace {

// Copies the view into an owning string so EXPECT_EQ can compare it with the std::string values of
// the tables below. A missing result stays empty, so "no tag" never passes for an empty tag.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

TEST(CanonicalTag, CategoriesAndAliasesExactlyAsWritten) {
  const std::vector<std::string> categories{
      "DONE",   "PLANNED", "ISSUE",      "PREF",    "DECISION", "GOTCHA",   "DEAD_END",
      "METRIC", "PATTERN", "DEPENDENCY", "EXAMPLE", "RESEARCH", "IDENTITY", "DIGEST"};
  // Pins both the names and their order, so adding, dropping or moving a category must be matched
  // in the list above.
  EXPECT_EQ(std::vector<std::string>(bullet_categories().begin(), bullet_categories().end()),
            categories);
  for (const std::string_view name : bullet_categories()) {
    const auto tag = canonical_tag(name);
    // Has to be an ASSERT: the next line dereferences the optional, which must not happen when a
    // category fails to map to itself.
    ASSERT_TRUE(tag) << name;
    EXPECT_EQ(*tag, name);
    // A static name, never a view of the argument.
    const std::string arg(name);
    EXPECT_NE(canonical_tag(arg)->data(), arg.data());
  }
  const struct {
    std::string alias;
    std::string canonical;
  } aliases[] = {
      {"PREFERENCE", "PREF"},   {"DEPS", "DEPENDENCY"},  {"FACT", "RESEARCH"},
      {"DECIDE", "DECISION"},   {"BUG", "ISSUE"},        {"FOOTGUN", "GOTCHA"},
      {"FAIL", "DEAD_END"},     {"BENCHMARK", "METRIC"}, {"USER", "IDENTITY"},
      {"PERSONAL", "IDENTITY"}, {"FAMILY", "IDENTITY"},  {"PROFILE", "IDENTITY"},
  };
  for (const auto& a : aliases) EXPECT_EQ(owned(canonical_tag(a.alias)), a.canonical) << a.alias;
  // The caller upper-cases; nothing is trimmed.
  for (const std::string name : {"", "done", "Bug", "DONE ", " DONE", "RUN", "TODO", "DEADEND"}) {
    // Matching is case-sensitive at this level: "Bug" gives nothing here although "BUG" maps to
    // ISSUE, while bullet_category below accepts "[bug]" in any case. "RUN" has no canonical name
    // either, yet bullet_plain_text still cuts it as a tag.
    EXPECT_EQ(canonical_tag(name), std::nullopt) << '"' << name << '"';
  }
}

// Blank lines and headings are passed over, and the first line left settles the answer alone.
// "Intro line\n- [PREF] x" therefore has no category, because the intro line carries no tag and
// the second line is not consulted. Within that line the tag must come first once the markers and
// the part before the bar are gone, which is why "- note [DONE]" gives nothing.
TEST(BulletCategory, FirstContentLineDecides) {
  const struct {
    std::string text;
    std::optional<std::string> category;
  } cases[] = {
      {"- scope:web project:acme | [decision] Use SQLite", "DECISION"},
      {"- [FOOTGUN] x", "GOTCHA"},
      {"- [RUN] x", std::nullopt},
      {"# Notes\n\n- [PREF] short answers", "PREF"},
      {"Intro line\n- [PREF] x", std::nullopt},
      {"- [DECISION] keep A | B", std::nullopt},  // the part after the bar is read
      {"  > > * [bug] crash on start", "ISSUE"},
      {"\r\n  \n-- [Profile] name", "IDENTITY"},
      {"## Notes\r\n[DONE] shipped", "DONE"},
      {"- scope:x | ", std::nullopt},
      {"- scope:x |    [METRIC] 5 ms", "METRIC"},
      {"- [ DONE ] x", std::nullopt},
      {"- [DONE x", std::nullopt},
      {"- note [DONE]", std::nullopt},
      {"- [DONE] a\n- [PREF] b", "DONE"},
      {"# only a heading\n## and another", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owned(bullet_category(c.text)), c.category) << c.text;
  // The chunker reads the same thing under its own name.
  EXPECT_EQ(owned(leading_tag("# Notes\n- [bug] x")), "ISSUE");
}

// Works line by line over a whole text. In "- scope:x | [PREF] Tea, no sugar" the stamp goes
// first, then the tag, and the bullet marker goes with them; the indented "Q:" line after it keeps
// its indent. A line where nothing can be cut also keeps its marker, so "- [FOO] kept" comes
// through whole between two bullets that are stripped.
TEST(StripBulletTags, CutsStampsTagsAndBlockHeadings) {
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"## Gateway extraction\n- scope:x | [PREF] Tea, no sugar\n  Q: how do I take tea?",
       "Tea, no sugar\n  Q: how do I take tea?"},
      {"- scope:work project:proj_7f3a | [DECISION] Use the staging database",
       "Use the staging database"},
      {"  * at:2025-01-31T09:30:00 | [pref] tabs", "tabs"},
      {"- principal:circle:x | plain", "plain"},
      {"- [PREF] scope:x | tea", "tea"},  // cuts repeat in any order
      {"- [DONE] [bug] both", "both"},
      {"- [DONE] Shipped\n- [FOO] kept\n* [BUG] fixed", "Shipped\n- [FOO] kept\nfixed"},
      // Unchanged: no bar, an unknown tag, nothing after the stamp, only a tag.
      {"- scope:web", "- scope:web"},
      {"- [UNKNOWN] x", "- [UNKNOWN] x"},
      {"- scope:x | ", "- scope:x | "},
      {"- [DONE]", "- [DONE]"},
      {"- note | [DONE] x", "- note | [DONE] x"},
      {"[DONE] not a bullet", "[DONE] not a bullet"},
      // Headings count only where a block starts; blank lines always go.
      {"Intro\n## Run log\n- [DONE] y", "Intro\n## Run log\ny"},
      {"Intro\n\n## Run log\n- [DONE] y", "Intro\ny"},
      {"## Imported memory (chatgpt, 2024)\n## Stored via MCP (import:mcp)\n- x", "- x"},
      {"## Re-extracted memory\nbody\n## Re-extracted memory", "body\n## Re-extracted memory"},
      {"a\r\nb\r\n", "a\nb"},
      // Only headings and blank lines: the input as it was.
      {"## Run log\n\n## Gateway extraction\n", "## Run log\n\n## Gateway extraction\n"},
      {"", ""},
  };
  // The two "Intro" cases differ by one blank line. Without it "## Run log" continues the intro's
  // block and stays; with it the heading starts a new block and is removed together with the blank
  // line.
  for (const auto& c : cases) EXPECT_EQ(strip_bullet_tags(c.text), c.plain) << c.text;
}

// Unlike strip_bullet_tags, this drops the marker even when there is nothing else to cut, and
// takes a bracketed word of capitals as a tag whether or not it is a known category. "[NOT-A_TAG]"
// goes because hyphens and underscores are allowed, while "[Done]", "[A1]" and "[]" stay. A stamp
// value may itself hold a colon: "scope:workflow:nightly" is one stamp, but "workflow:nightly" is
// none.
TEST(BulletPlainText, DropsStampMarkersAndAnyCapitalTag) {
  const struct {
    std::string bullet;
    std::string plain;
  } cases[] = {
      {"- scope:a at:2025-01-02T03:04:05 | [DEAD_END] CoreML is slower", "CoreML is slower"},
      {"- [Done] x", "[Done] x"},
      {"- workflow:nightly | [RUN] x", "workflow:nightly | [RUN] x"},
      {"- scope:workflow:nightly | [RUN] step one", "step one"},
      {"*-* [NOT-A_TAG] y", "y"},
      {"- [] x", "[] x"},
      {"- [A1] x", "[A1] x"},
      {"- homepage:x | [DONE] fact", "homepage:x | [DONE] fact"},  // a key starts a word
      {"  plain fact  ", "plain fact"},
  };
  for (const auto& c : cases) EXPECT_EQ(bullet_plain_text(c.bullet), c.plain) << c.bullet;
}

// Stamps may differ in value, length and number of keys without making two bullets different. The
// wording is compared closely enough that a single digit counts: "3 seconds" and "4 seconds" are
// separate facts although the rest of the line is equal.
TEST(SameBullet, ComparesFactsWhateverTheStamps) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"- scope:a | [PREF] tea", "- scope:b | [PREF] tea", true},
      {"- scope:alpha-team project:zeta | [DECISION] keep SQLite for the queue",
       "- scope:beta project:omega | [DECISION] keep SQLite for the queue", true},
      {"- [DECISION] keep SQLite for the queue", "- [DECISION] keep SQLite for the queue", true},
      {"- [PREF] black coffee every morning", "- [PREF] green tea every evening", false},
      {"- [METRIC] startup takes 3 seconds", "- [METRIC] startup takes 4 seconds", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_bullet(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// strip_bullet_markers removes the leading run of blanks, ">", "-" and "*" and the blanks at the
// end; bullet_body also removes a bracketed tag. The run takes characters, not whole markers, so
// "-5 degrees" loses its minus sign and "**Decision:**" its opening stars only. The tag ends at
// the first "]", so "[FACT]  a ] b" leaves "a ] b".
TEST(BulletTags, StripBulletMarkersAndBody) {
  struct Case {
    const char* text;
    const char* stripped;
    const char* body;
  };
  const Case cases[] = {
      {"  > > - **Decision:** use X ", "Decision:** use X", "Decision:** use X"},
      {"-- [DONE] shipped", "[DONE] shipped", "shipped"},
      {"-5 degrees", "5 degrees", "5 degrees"},
      {"- [DONE] shipped the importer", "[DONE] shipped the importer", "shipped the importer"},
      {"no tag here", "no tag here", "no tag here"},
      {">- * - [FACT]  a ] b ", "[FACT]  a ] b", "a ] b"},
      {">>", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both functions get this one view, so the pointer checks below compare addresses inside the
    // same buffer.
    const std::string_view text = c.text;
    const std::string_view stripped = strip_bullet_markers(text);
    EXPECT_EQ(stripped, c.stripped);
    EXPECT_EQ(bullet_body(text), c.body);
    // A view into the given text, not a copy.
    if (!stripped.empty()) {
      // An empty result is left out of these checks because its pointer need not lie inside the
      // text.
      EXPECT_GE(stripped.data(), text.data());
      EXPECT_LE(stripped.data() + stripped.size(), text.data() + text.size());
    }
  }
}

}  // namespace
}  // namespace orv::memory
