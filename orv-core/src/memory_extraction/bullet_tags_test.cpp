// Tags of memory blocks and their plain text.
#include "memory_extraction/bullet_tags.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace orv::memory_extraction {
namespace {

// The table repeats the 26 rows of kTags, so a tag or alias added there is checked only once it
// has a row here too.
TEST(CanonicalTag, EveryTagAndAliasInAnyCase) {
  const struct {
    std::string name;
    std::string canonical;
  } cases[] = {
      {"DONE", "DONE"},         {"PLANNED", "PLANNED"},     {"ISSUE", "ISSUE"},
      {"PREF", "PREF"},         {"DECISION", "DECISION"},   {"GOTCHA", "GOTCHA"},
      {"DEAD_END", "DEAD_END"}, {"METRIC", "METRIC"},       {"PATTERN", "PATTERN"},
      {"DEPENDENCY", "DEPENDENCY"}, {"EXAMPLE", "EXAMPLE"}, {"RESEARCH", "RESEARCH"},
      {"IDENTITY", "IDENTITY"}, {"DIGEST", "DIGEST"},       {"BUG", "ISSUE"},
      {"PREFERENCE", "PREF"},   {"DEPS", "DEPENDENCY"},     {"FACT", "RESEARCH"},
      {"DECIDE", "DECISION"},   {"FOOTGUN", "GOTCHA"},      {"FAIL", "DEAD_END"},
      {"BENCHMARK", "METRIC"},  {"USER", "IDENTITY"},       {"PERSONAL", "IDENTITY"},
      {"FAMILY", "IDENTITY"},   {"PROFILE", "IDENTITY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_tag(c.name), c.canonical) << c.name;
    std::string lower = c.name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(canonical_tag(lower), c.canonical) << lower;
  }
  // Near misses: the lookup neither trims blanks nor accepts a plural or a missing underscore, and
  // an empty name is turned away before the table is searched.
  for (const std::string unknown : {"", "TODO", "DONE ", " DONE", "DEADEND", "ISSUES"}) {
    EXPECT_EQ(canonical_tag(unknown), std::nullopt) << unknown;
  }
}

// The rows mix the ways a line can be wrapped (quote marks, list markers, a marker header, "\r\n"
// breaks) with lines where a bracket is present but unknown, unclosed or not in first place. Those
// expect nothing, even when a known tag stands later in the text.
TEST(LeadingTag, FirstContentLineDecides) {
  const struct {
    std::string text;
    std::optional<std::string> tag;
  } cases[] = {
      {"- [DECISION] Use X", "DECISION"},
      {"- scope:work project:proj_7f3a | [DECISION] Use X", "DECISION"},
      {"# Title\n\n- [bug] crash on start", "ISSUE"},
      {"\r\n  \n> * [FOOTGUN] rm -rf", "GOTCHA"},
      {"> - [PROFILE] name", "IDENTITY"},
      {"***[METRIC] 5ms", "METRIC"},
      {"## Notes\r\n[DONE] shipped", "DONE"},
      {"plain line\n- [DONE] x", std::nullopt},  // the plain line decides
      {"- [UNKNOWN] x", std::nullopt},
      {"- [DONE x", std::nullopt},
      {"- note [DONE]", std::nullopt},
      {"- scope:x | note [DONE]", std::nullopt},
      {"- a | b | [DONE]", std::nullopt},  // only the part after the first bar
      {"# only a heading", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto tag = leading_tag(c.text);
    // The view is copied into a string so that both sides have one type; a missing tag then equals
    // only a row that expects none.
    EXPECT_EQ(tag ? std::optional<std::string>(*tag) : std::nullopt, c.tag) << c.text;
  }
}

// In the first row the marker "scope:" lets the text up to the bar go, then the tag and the blank
// after it, while "- " stays. Each line is treated on its own, so in the row with three bullets
// the unknown "[FOO]" remains between two stripped neighbours. The "\r\n" row loses its final
// break because breaks are written only between lines.
TEST(StripBulletTags, RemovesMarkerHeadersTagsAndTopHeaders) {
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"- scope:work project:proj_7f3a | [DECISION] Use the staging database",
       "- Use the staging database"},
      {"  * at:2025-01-31T09:30:00 | [pref] tabs", "  * tabs"},
      {"- principal:circle:x | plain", "- plain"},
      {"- [DONE] Shipped\n- [FOO] kept\n* [BUG] fixed", "- Shipped\n- [FOO] kept\n* fixed"},
      {"## Gateway extraction\n\n- [DONE] Shipped", "- Shipped"},
      {"\n## Imported memory (chatgpt, 2024)\n## Run log\n- x", "- x"},
      {"## Re-extracted memory\n## Stored via MCP (import:mcp)\nbody", "body"},
      // Header lines count only at the top.
      {"Intro\n## Run log\n\n- [DONE] y", "Intro\n## Run log\n\n- y"},
      // A bar is a marker header only when the bullet begins with a marker.
      {"- note | [DONE] x", "- note | [DONE] x"},
      {"- scope:work without a bar [DONE]", "- scope:work without a bar [DONE]"},
      {"[DONE] not a bullet", "[DONE] not a bullet"},
      {"a\r\nb\r\n", "a\nb"},
      // Nothing but headers: the input as it was.
      {"## Run log\n\n", "## Run log\n\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_bullet_tags(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace orv::memory_extraction
