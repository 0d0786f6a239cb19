// The bullet text of MEMORY.md: flattening, word-set similarity, admission,
// the section of a tag, the two notes and the profile and heartbeat pieces.
#include "memory_render/render_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory::render {
namespace {

// Each row feeds one rule of the line cleaning, with rows in pairs where a rule has a boundary, so
// a change to the order of the cleaning steps should show up here.
TEST(FlattenSnippet, CleansEveryLineAndJoinsThem) {
  // The two alphabet rows sit on either side of the tag limit: 23 letters put "]" at byte 24, the
  // last place allowed, and 24 letters put it at byte 25, so that bracket stays. In the first row
  // every line is a heading, blank or a bare marker, and nothing may remain, not even a separator.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"# Heading\n\n- \n* \n> \n## more", ""},
      {"- first line\r\n  second   line\n", "first line second line"},
      {"- scope:web project:p1 | Uses **tabs** always", "Uses tabs always"},
      {"stamp only first: scope:a | one scope:b | two", "stamp only first: one scope:b | two"},
      {"[DECISION] Ship on Fridays", "Ship on Fridays"},
      {"[] empty tag", "empty tag"},
      {"[DEC1SION] digits stay", "[DEC1SION] digits stay"},
      {"[Decision] lower case stays", "[Decision] lower case stays"},
      {"[ABCDEFGHIJKLMNOPQRSTUVW] 23 letters go", "23 letters go"},
      {"[ABCDEFGHIJKLMNOPQRSTUVWX] 24 letters stay", "[ABCDEFGHIJKLMNOPQRSTUVWX] 24 letters stay"},
      {"project:orv", "project:orv"},
      {"project:orv uses CMake", "uses CMake"},
      {"a\n#skipped\nb", "a b"},
      {"#tag-less", ""},
      {"x ## y", "x ## y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flatten_snippet(c.in), c.out) << "in: " << c.in;
    // clean_text only forwards to flatten_snippet; running the same rows keeps the two from
    // drifting apart.
    EXPECT_EQ(clean_text(c.in), c.out) << "in: " << c.in;
  }
}

TEST(FlattenSnippet, CutsAtTheLimitInCharactersWithAnEllipsis) {
  const std::string exact(300, 'a');
  EXPECT_EQ(flatten_snippet(exact, 300), exact);
  const std::string longer(301, 'a');
  // 299 letters and the ellipsis make exactly 300 characters.
  EXPECT_EQ(flatten_snippet(longer, 300), std::string(299, 'a') + "…");
  // White space at the cut is trimmed before the ellipsis.
  EXPECT_EQ(flatten_snippet("abc defgh", 5), "abc…");
  // Multi-byte characters count once.
  EXPECT_EQ(flatten_snippet("ééééé", 3), "éé…");
  // Six bytes but three characters: this would be cut if the limit were taken in bytes.
  EXPECT_EQ(flatten_snippet("ééé", 3), "ééé");
  // No room even for the ellipsis, yet the cut is still marked.
  EXPECT_EQ(flatten_snippet("abc", 0), "…");
}

TEST(BulletSimilarity, IsJaccardOfWordsOfThreeBytesOrMore) {
  // Case, order and punctuation do not matter, and the one-letter "a" is too short to count, so
  // both sides are {the, quick, brown, fox}.
  EXPECT_DOUBLE_EQ(bullet_similarity("The Quick, brown fox!", "quick BROWN the fox? a"), 1.0);
  EXPECT_DOUBLE_EQ(bullet_similarity("- ", "- "), 0.0);
  // Identical texts still score 0 when all their words are under three bytes, since both sets are
  // empty.
  EXPECT_DOUBLE_EQ(bullet_similarity("ab cd ef", "ab cd ef"), 0.0);
  // {alpha, beta, gamma} against {alpha, beta, delta, epsilon}: 2 / 5.
  EXPECT_DOUBLE_EQ(bullet_similarity("alpha beta gamma", "alpha beta delta epsilon"), 0.4);
  // The earlier pair with its sides swapped, through the other name: the value must not depend on
  // which set is larger.
  EXPECT_DOUBLE_EQ(text_similarity("alpha beta delta epsilon", "alpha beta gamma"), 0.4);
  // Two non-ASCII letters are four bytes: a word.
  EXPECT_EQ(word_set("πω ab abc"), (WordSet{"πω", "abc"}));
}

TEST(PushBullet, AdmitsWithinBothBudgetsAndRefusesNearDuplicates) {
  RenderState state;
  // The first line is 24 bytes and its LF makes 25, which leaves the 15 checked below.
  state.remaining = 40;
  state.bullets_left = 2;
  EXPECT_TRUE(push_bullet(state, "- alpha beta gamma delta", "c1", "Notes", true));
  EXPECT_EQ(state.text, "- alpha beta gamma delta\n");
  EXPECT_EQ(state.remaining, 15u);
  EXPECT_EQ(state.bullets_left, 1u);
  ASSERT_EQ(state.bullets.size(), 1u);
  EXPECT_EQ(state.bullets[0], (RenderedBullet{"c1", "Notes", "alpha beta gamma delta", true}));

  // 3 of 4 words shared: a near-duplicate.
  EXPECT_FALSE(push_bullet(state, "- alpha beta gamma", "c2", "Notes", false));
  EXPECT_EQ(state.bullets.size(), 1u);
  // 15 bytes left: a 14-byte line and its LF fit, a 15-byte one does not.
  RenderState tight;
  tight.remaining = 15;
  tight.bullets_left = 5;
  // A refusal must not use up room: the next line needs all 15 bytes.
  EXPECT_FALSE(push_bullet(tight, "- omega sigmaaa", "c", "Notes", false));
  EXPECT_TRUE(push_bullet(tight, "- omega sigmaa", "c", "Notes", false));
  EXPECT_EQ(tight.remaining, 0u);

  // bullets_left keeps its default of 0, so the line is refused although 100 bytes are free, and
  // the text stays empty.
  RenderState no_bullets;
  no_bullets.remaining = 100;
  EXPECT_FALSE(push_bullet(no_bullets, "- anything", "c", "Notes", false));
  EXPECT_TRUE(no_bullets.text.empty());
}

TEST(SectionForTag, MapsTagsInAnyCase) {
  // "PREFERENCES" shows that tags match whole and not by prefix; an empty tag and no tag at all
  // both end in "Notes".
  const struct {
    std::optional<std::string_view> tag;
    std::string_view section;
  } cases[] = {
      {"PREF", "Preferences"},    {"preference", "Preferences"}, {"Boundary", "Boundaries"},
      {"identity", "Identity"},   {"DECISION", "Decisions"},     {"heartbeat", "Heartbeat"},
      {"GOTCHA", "Notes"},        {"", "Notes"},                 {std::nullopt, "Notes"},
      {"PREFERENCES", "Notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(section_for_tag(c.tag), c.section) << c.tag.value_or("<none>");
}

TEST(ContradictionNote, ShowsTheOtherSidesFirstLineShortened) {
  // "a" needs the CRLF line cut and two runs of "- " removed. "b" and "c" stand on either side of
  // the 60-character limit, and "d" is left with two bytes, under the minimum of four.
  const ContradictionMap notes = {
      {"a", "- - Prefers spaces now\r\nsecond line"},
      {"b", std::string(61, 'x')},
      {"c", std::string(60, 'y')},
      {"d", " - ab "},
  };
  EXPECT_EQ(contradiction_note(notes, "a"), "  — newer evidence disagrees: “Prefers spaces now”");
  EXPECT_EQ(contradiction_note(notes, "b"), "  — newer evidence disagrees: “" + std::string(57, 'x') + "...”");
  EXPECT_EQ(contradiction_note(notes, "c"), "  — newer evidence disagrees: “" + std::string(60, 'y') + "”");
  EXPECT_EQ(contradiction_note(notes, "d"), "");
  EXPECT_EQ(contradiction_note(notes, "missing"), "");
}

TEST(FreshProfileLines, DropsShortLinesAndThoseAlreadyRendered) {
  // The repeated Lisbon line is deliberate: lines are checked against the rendered ones, not
  // against each other, so both copies survive.
  const std::string profile =
      "- Works at Acme on the billing team\r\n"
      "- abc\n"
      "# Heading\n"
      "Lives in Lisbon with two cats\n"
      "Lives in Lisbon with two cats\n"
      "Writes Rust and Go daily";
  const std::vector<std::string> rendered = {"- [IDENTITY] works at acme on billing team"};
  // The first profile line shares works, acme, billing and team with the rendered one; "the" and
  // "identity" are on one side each, so the value is 4 / 6, about 0.67, and the line goes. "abc"
  // has only three bytes and the heading cleans to nothing.
  EXPECT_EQ(fresh_profile_lines(profile, rendered),
            (std::vector<std::string>{"Lives in Lisbon with two cats", "Lives in Lisbon with two cats",
                                      "Writes Rust and Go daily"}));
  // With nothing rendered the Works line comes back too: four lines, while "abc" and the heading
  // still go.
  EXPECT_EQ(fresh_profile_lines(profile, {}).size(), 4u);
  // Exactly 0.6 drops: {alpha beta gamma} against {alpha beta gamma delta epsilon}.
  EXPECT_TRUE(fresh_profile_lines("alpha beta gamma delta epsilon", std::vector<std::string>{"alpha beta gamma"})
                  .empty());
}

TEST(SignificantWords, KeepsLongNonStopWordsInOrder) {
  // "the" and "new" fall to the length rule, "before" to the stop words, and "Friday!" loses its
  // mark.
  EXPECT_EQ(significant_words("Ship the new release before Friday!"),
            (std::vector<std::string>{"Ship", "release", "Friday"}));
  // Stop words match by exact case, so "With" stays and "with" goes. Repeats are kept, and the
  // dots trim away to nothing.
  EXPECT_EQ(significant_words("With deploys, (deploys) with ...."),
            (std::vector<std::string>{"With", "deploys", "deploys"}));
  // The no-break space separates words like any other white space, and the two-byte quotation
  // marks are trimmed as whole characters.
  EXPECT_EQ(significant_words("«Zürich»\u00a0über"), (std::vector<std::string>{"Zürich", "über"}));
}

}  // namespace
}  // namespace orv::memory::render
