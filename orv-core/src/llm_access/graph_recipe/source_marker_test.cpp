// Source markers of lines and the has-source check.
#include "graph_recipe/source_marker.h"

#include <gtest/gtest.h>

namespace orv::graph_recipe {
namespace {

TEST(SourceMarker, LinesWithAndWithoutASource) {
  struct Case {
    const char* line;
    bool lacks;
  };
  // The upper-case rows show that markers match in any ASCII case. The two rows with a single
  // bracket show that one alone is no citation.
  const Case cases[] = {
      {"See https://example.org/q3", false},
      {"Plain HTTP://EXAMPLE.ORG works too", false},
      {"Source: the board minutes", false},
      {"SRC: notes", false},
      {"Revenue grew, per the Q3 report", false},
      {"According To the CFO, margins fell", false},
      {"Bob owns the budget [chunk:a1]", false},
      {"Revenue grew", true},
      {"Revenue grew [no closer", true},
      {"Revenue grew] no opener", true},
      {"The percentage rose", true},  // "per" without the blank after it
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(line_lacks_source(c.line), c.lacks) << c.line;
}

TEST(SourceMarker, StructuralLinesAreNoClaims) {
  const std::string text =
      "# Heading\r\n| a | b |\n```\ncode line\n```\n---\n\n   \nA claim\r\n--\n## more";
  // "--" is shorter than a rule and so a claim; "code line" inside a fence is a claim too.
  EXPECT_EQ(claim_lines(text), (std::vector<std::string_view>{"code line", "A claim", "--"}));
}

TEST(SourceMarker, HasSourceCheckGrades) {
  // A text made only of structural lines must come out as "unknown", not as a pass with zero
  // offenders.
  const RecipeCheckReport none = has_source_check("# Title\n\n| x |\n---\n");
  EXPECT_EQ(none.check, "has_source");
  EXPECT_EQ(none.verdict, "unknown");
  EXPECT_EQ(none.detail, "nothing to check \xE2\x80\x94 the artifact has no claim lines");
  EXPECT_TRUE(none.offenders.empty());

  // The single leading "-" of a list item does not make a line structural, so both lines count,
  // one attributed by its brackets and one by "per ".
  const RecipeCheckReport pass = has_source_check("- grew [chunk:a]\n- fell, per the memo\n");
  EXPECT_EQ(pass.verdict, "pass");
  EXPECT_EQ(pass.detail,
            "2/2 lines are attributed (a link, `source:`, `according to`, or a bracketed citation). This checks that a claim NAMES a source, not that the source says it.");

  const std::string long_line(100, 'x');
  const RecipeCheckReport failing =
      has_source_check("Revenue grew, per the Q3 report\n" + long_line + "\n  Margins fell  \n");
  EXPECT_EQ(failing.verdict, "fail");
  EXPECT_EQ(failing.detail,
            "1/3 lines are attributed (a link, `source:`, `according to`, or a bracketed citation). This checks that a claim NAMES a source, not that the source says it.");
  // Offenders keep the order of the text. The 100-character line is cut to 80, and "Margins fell"
  // appears without the blanks around it because the claim was trimmed before grading.
  EXPECT_EQ(failing.offenders, (std::vector<std::string>{std::string(80, 'x'), "Margins fell"}));
}

TEST(SourceMarker, OffendersAreCutAtCharactersNotBytes) {
  std::string line;
  for (int i = 0; i < 90; ++i) line += "\xC3\xA9";  // é
  const RecipeCheckReport report = has_source_check(line);
  ASSERT_EQ(report.offenders.size(), 1u);
  // The line has 90 characters of 2 bytes each, 180 bytes in all. Keeping 80 characters leaves 160
  // bytes; a cut by bytes would leave 80.
  EXPECT_EQ(report.offenders[0].size(), 160u);
}

}  // namespace
}  // namespace orv::graph_recipe
