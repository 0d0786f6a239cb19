// The attention report's sections, line forms, clipping and byte budget.
#include "heartbeat/attention_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace orv::heartbeat::attention {
namespace {

// Tests clip_line on its own and render_attention from gathered inputs to finished sections. The
// plain tests compare whole sections, or look for item names in them, to pin line forms, limits
// and order. The AttentionBudget fixture builds inputs whose rendered lines have exact byte
// lengths, so its tests can set the report just under, at or over 2000 bytes and say which line
// goes. Its helpers fill the shared in_ and hand back the lines they expect, so they have to run
// before render_attention is called.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ClipLine, Cases) {
  const std::string a120 = std::string(120, 'a');
  // This character takes two bytes in UTF-8, so the string is 240 bytes but 120 characters. A clip
  // that counted bytes would cut it.
  const std::string e120 = repeat("\u00e9", 120);
  // The 120 and 121 character rows sit on both sides of the limit: 120 stay whole, and 121 become
  // 119 and an ellipsis, which is 120 characters again.
  const std::pair<std::string, std::string> cases[] = {
      {"  plain  ", "plain"},
      {"two\nlines", "two lines"},
      {"keeps\r\nreturn", "keeps\r return"},
      {a120, a120},
      {a120 + "b", std::string(119, 'a') + "\u2026"},
      {std::string(130, 'x'), std::string(119, 'x') + "\u2026"},
      {" " + a120 + " \n", a120},  // trimmed before counting
      {e120, e120},                // characters, not bytes
      {e120 + "\u00e9", repeat("\u00e9", 119) + "\u2026"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clip_line(in), out) << in;
}

TEST(RenderAttention, EmptyInputsGiveNoSections) { EXPECT_TRUE(render_attention({}).empty()); }

TEST(RenderAttention, OnlyRunsGiveTheOneSection) {
  AttentionInputs in;
  // Counts of 1 and 2 cover both forms of "item", and 0 hours is printed as it stands.
  in.automation_runs = {{"inbox sweep", 1, 3}, {"pr watch", 2, 0}};
  EXPECT_EQ(render_attention(in),
            (std::vector<std::string>{"### What orv did for you\n"
                                      "- inbox sweep found 1 new item 3h ago\n"
                                      "- pr watch found 2 new items 0h ago"}));
}

TEST(RenderAttention, AllThreeSectionsWithTheirLineForms) {
  AttentionInputs in;
  // The titles are padded, blank and empty, and the counts 2, 1 and 0. Just the first line gets a
  // "latest:" part, and just the count of 1 loses its "s".
  in.captures = {{"capture:claude", "  Parser rewrite \n", 2},
                 {"capture:cursor", "   ", 1},
                 {"capture:zed", "", 0}};
  in.contradictions = {{"city", "Berlin", "Paris", "work", "home"}};
  // The line feed inside the text must become a blank, or one plan would take up two lines of the
  // section.
  in.planned = {{"ship the\nparser", 1}, {"write docs", 15}};
  // The three details are present, blank and absent; the last two must render alike, with no dash.
  // The findings also come out ahead of the contradiction, though they are set later here.
  in.findings = {{"warn", "Capture from cursor went quiet", std::string("no capture in 3 days")},
                 {"info", "Blank detail", std::string("   ")},
                 {"notice", "No detail", std::nullopt}};
  in.automation_runs = {{"digest", 0, 25}};
  EXPECT_EQ(render_attention(in),
            (std::vector<std::string>{
                "### Needs your attention\n"
                "- Capture from cursor went quiet \u2014 no capture in 3 days\n"
                "- Blank detail\n"
                "- No detail\n"
                "- Contradiction on **city**: \"Berlin\" (work) vs \"Paris\" (home)\n"
                "- Planned 1 day ago, still open? ship the parser\n"
                "- Planned 15 days ago, still open? write docs",
                "### What you're working on\n"
                "- capture:claude \u00b7 2 conversations this week \u00b7 latest: Parser rewrite\n"
                "- capture:cursor \u00b7 1 conversation this week\n"
                "- capture:zed \u00b7 0 conversations this week",
                "### What orv did for you\n"
                "- digest found 0 new items 25h ago"}));
}

TEST(RenderAttention, EachKindKeepsItsFirstItems) {
  AttentionInputs in;
  // Each kind gets one item more than its limit, so the last one of each has to be missing: 7
  // captures for 6, 5 findings for 4, 4 contradictions for 3, 4 plans for 3 and 5 runs for 4.
  for (int i = 1; i <= 7; ++i) in.captures.push_back({"s" + std::to_string(i), "", 1});
  for (int i = 1; i <= 5; ++i)
    in.findings.push_back({"warn", "f" + std::to_string(i), std::nullopt});
  for (int i = 1; i <= 4; ++i)
    in.contradictions.push_back({"c" + std::to_string(i), "x", "y", "a", "b"});
  for (int i = 1; i <= 4; ++i) in.planned.push_back({"p" + std::to_string(i), 20});
  for (int i = 1; i <= 5; ++i) in.automation_runs.push_back({"r" + std::to_string(i), 1, 1});
  const auto sections = render_attention(in);
  ASSERT_EQ(sections.size(), 3u);
  // A section has no line end after its last line, so its line feeds equal its item lines.
  auto count = [](const std::string& s) { return std::ranges::count(s, '\n'); };
  // Four findings, three contradictions and three plans, each kind with its own limit although
  // they share the section.
  EXPECT_EQ(count(sections[0]), 4 + 3 + 3);
  EXPECT_EQ(count(sections[1]), 6);
  EXPECT_EQ(count(sections[2]), 4);
  // The line feed in the search shows that more lines follow f4, so the findings stop at their own
  // limit and not at the end of the section.
  EXPECT_NE(sections[0].find("- f4\n"), std::string::npos);
  EXPECT_EQ(sections[0].find("- f5"), std::string::npos);
  EXPECT_EQ(sections[0].find("**c4**"), std::string::npos);
  EXPECT_EQ(sections[0].find("p4"), std::string::npos);
  EXPECT_EQ(sections[1].find("s7 "), std::string::npos);
  EXPECT_EQ(sections[2].find("r5 "), std::string::npos);
}

TEST(RenderAttention, ContradictionsCrossScopeFirstThenFeedOrder) {
  AttentionInputs in;
  // The pair with two different named scopes is fed third and has to come out first. The others
  // keep their feed order, which leaves "late" in fourth place, past the limit of three.
  in.contradictions = {{"empty", "1", "2", "", "b"},
                       {"same", "1", "2", "c", "c"},
                       {"cross", "1", "2", "a", "b"},
                       {"late", "1", "2", "", ""}};
  const auto sections = render_attention(in);
  ASSERT_EQ(sections.size(), 1u);
  const std::string& s = sections[0];
  const auto cross = s.find("**cross**");
  const auto empty = s.find("**empty**");
  const auto same = s.find("**same**");
  // The positions are checked for npos first, because npos is the largest value and would make an
  // EXPECT_LT against it pass.
  ASSERT_NE(cross, std::string::npos);
  ASSERT_NE(empty, std::string::npos);
  ASSERT_NE(same, std::string::npos);
  EXPECT_LT(cross, empty);
  EXPECT_LT(empty, same);
  EXPECT_EQ(s.find("**late**"), std::string::npos);  // only the first three
}

TEST(RenderAttention, LongTextsAreClippedNamesAndScopesAreNot) {
  // At 130 characters the text is over the limit of 120, so each clipped field shows 119 letters
  // and the ellipsis. Scopes, capture sources and run names must come through at full length.
  const std::string long_text(130, 'q');
  const std::string clipped = std::string(119, 'q') + "\u2026";
  AttentionInputs in;
  in.findings = {{"warn", long_text, long_text}};
  in.contradictions = {{long_text, long_text, long_text, long_text, "n"}};
  in.planned = {{long_text, 20}};
  in.captures = {{long_text, long_text, 1}};
  in.automation_runs = {{long_text, 1, 1}};
  const auto s = render_attention(in);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], "### Needs your attention\n- " + clipped + " \u2014 " + clipped +
                      "\n- Contradiction on **" + clipped + "**: \"" + clipped + "\" (" +
                      long_text + ") vs \"" + clipped +
                      "\" (n)\n- Planned 20 days ago, still open? " + clipped);
  EXPECT_EQ(s[1], "### What you're working on\n- " + long_text +
                      " \u00b7 1 conversation this week \u00b7 latest: " + clipped);
  EXPECT_EQ(s[2], "### What orv did for you\n- " + long_text + " found 1 new item 1h ago");
}

// Inputs whose lines have exact byte lengths: the needs-attention section
// from one contradiction whose import scope pads it, the working-on section
// from capture sources, the automation section from runs, each name
// padding its line to the length asked.
class AttentionBudget : public ::testing::Test {
 protected:
  // Gives the filler that brings `fixed` bytes up to `line_bytes`. The line must be at least as
  // long as its fixed part, since the unsigned subtraction would wrap otherwise.
  static std::string pad(std::size_t line_bytes, std::size_t fixed) {
    return std::string(line_bytes - fixed, 'x');
  }
  // A needs-attention section of `bytes` bytes (heading and one line).
  void attention(std::size_t bytes) {
    const std::string heading = "### Needs your attention\n";
    // The contradiction line with an empty import scope, 43 bytes long. With the 25 bytes of
    // heading and line feed, attention(1200) needs 1200 - 25 - 43 = 1132 bytes of filler in the
    // scope.
    const std::string fixed = "- Contradiction on **s**: \"v\" () vs \"w\" (n)";
    in_.contradictions = {{"s", "v", "w", pad(bytes - heading.size(), fixed.size()), "n"}};
  }
  // Working-on lines of `line_bytes` bytes each.
  std::vector<std::string> sources(std::size_t n, std::size_t line_bytes) {
    // The wording must match what capture_line writes, as the filler is worked out from its size.
    // The middle dot counts as two bytes.
    const std::string fixed = "-  \u00b7 1 conversation this week";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) {
      // The index keeps the names apart and takes one byte, hence `line_bytes - 1`. That holds for
      // one digit, so n may be at most 10. For 200 bytes the name is 1 + 169 and the fixed part
      // 30.
      std::string name = std::to_string(i) + pad(line_bytes - 1, fixed.size());
      in_.captures.push_back({name, "", 1});
      lines.push_back("- " + name + " \u00b7 1 conversation this week");
    }
    return lines;
  }
  // Works as sources() does, for run lines: at 91 bytes the name is one digit and 64 fillers, and
  // the fixed words take 26.
  std::vector<std::string> runs(std::size_t n, std::size_t line_bytes) {
    const std::string fixed = "-  found 1 new item 1h ago";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = std::to_string(i) + pad(line_bytes - 1, fixed.size());
      in_.automation_runs.push_back({name, 1, 1});
      lines.push_back("- " + name + " found 1 new item 1h ago");
    }
    return lines;
  }
  // Builds the expected section from the heading and the first n lines, so a test can state how
  // many lines outlive the trimming. n must not exceed the number of lines.
  static std::string join(std::string heading, const std::vector<std::string>& lines,
                          std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) heading += "\n" + lines[i];
    return heading;
  }
  // Repeats the sum the renderer trims by, 2 bytes on top of each section, so that expectations
  // are in the same measure as the budget.
  static std::size_t used(const std::vector<std::string>& sections) {
    return std::accumulate(
        sections.begin(), sections.end(), std::size_t{0},
        [](std::size_t sum, const std::string& s) { return sum + s.size() + 2; });
  }
  // Each test gets a fresh fixture and so starts with empty inputs; the helpers add to them.
  AttentionInputs in_;
};

TEST_F(AttentionBudget, SectionsOf1200_700_300LoseTheLastSectionLineByLineThenWhole) {
  attention(1200);
  const auto work = sources(1, 700 - 27);  // heading 26 bytes and a line feed
  const auto done = runs(3, 91);           // 24 + 3 * 92 = 300
  // Rendered without the runs, the other two sections take 1202 + 702 = 1904 bytes and stay
  // untrimmed, so the sizes the helpers promise can be checked first.
  const auto full = render_attention(AttentionInputs{in_.captures, in_.contradictions, {}, {}, {}});
  ASSERT_EQ(full[0].size(), 1200u);
  ASSERT_EQ(full[1].size(), 700u);
  const auto s = render_attention(in_);
  // 2206, 2114 and 2022 are over; the section with one item left goes.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], join("### What you're working on", work, 1));
  // 1202 + 702: the budget is met once the runs are gone, so the working-on section keeps its
  // line.
  EXPECT_EQ(used(s), 1904u);
}

TEST_F(AttentionBudget, TrimmingGoesOnWithTheSecondSection) {
  attention(1200);
  // The report starts at 1202 + 832 + 302 = 2336. Two run lines go, giving 2244 and then 2152, and
  // dropping the rest of that section leaves 2034. That is still over, so the last working-on line
  // goes too, for 1833.
  const auto work = sources(4, 200);  // 26 + 4 * 201 = 830
  runs(3, 91);
  const auto s = render_attention(in_);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], join("### What you're working on", work, 3));
  EXPECT_LE(used(s), 2000u);
}

TEST_F(AttentionBudget, ExactlyTheBudgetIsKeptOneByteMoreIsNot) {
  // 1500 + 2, then 24 + 2 * (1 + 235) + 2 = 498: 2000 in all.
  attention(1500);
  const auto exact = runs(2, 235);
  auto s = render_attention(in_);
  // The trimming loop runs while the sum is above the budget, so a sum of exactly 2000 must pass
  // untouched.
  EXPECT_EQ(used(s), 2000u);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], join("### What orv did for you", exact, 2));

  // One byte more: the last run line goes.
  in_.automation_runs.back().name += "y";
  // The longer name makes the sum 2001. The last run line and its line feed, 237 bytes, go and
  // leave 1764.
  s = render_attention(in_);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], join("### What orv did for you", exact, 1));
}

TEST_F(AttentionBudget, ALoneOversizedSectionIsCutTo1999CharactersAndAnEllipsis) {
  // Both sections are too much together, and the runs section has one item, so it is dropped
  // whole. What remains is a heading and one long line, which can't lose an item and is cut
  // instead.
  attention(2500);
  runs(1, 100);
  // Rebuilt by hand from the padded scope, because the renderer gives back just the cut text.
  const std::string full = "### Needs your attention\n- Contradiction on **s**: \"v\" (" +
                           in_.contradictions[0].import_scope + ") vs \"w\" (n)";
  ASSERT_EQ(full.size(), 2500u);
  const auto s = render_attention(in_);
  ASSERT_EQ(s.size(), 1u);
  // The text here is plain ASCII, so the byte offset 1999 is also a count of characters.
  EXPECT_EQ(s[0], full.substr(0, 1999) + "\u2026");
}

}  // namespace
}  // namespace orv::heartbeat::attention
