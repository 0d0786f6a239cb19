// The directive text: a full input and a bare one against the whole expected
// text, byte for byte; the lens, tier and list rules; and the clock's stamp.
#include "heartbeat/directive.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orv::heartbeat::directive {
namespace {

// Compares the rendered directive with text written out by hand, so a change of wording, order or
// blank lines in the renderer shows up as a failure. The fixed blocks are kept in three constants
// that both whole-text tests share, with the optional blocks spelled out between them. The smaller
// tests pick one line out of the text to check lenses and tiers. Most of them pass the time in;
// the last test alone uses the real clock and checks the shape of the stamp.
constexpr const char* kHead =
    "# Heartbeat directive\n"
    "<!-- rendered by orv-core heartbeat::directive at 2025-03-04 09:05 \u2014 generated; edit your "
    "Heartbeat pins, not this file -->\n"
    "\n"
    "You are orv, running as a scheduled heartbeat. Be the teammate who noticed something worth "
    "their attention \u2014 not a report generator.\n"
    "\n"
    "## Know your user\n"
    "The pre-flight below carries who this person is and what they have been doing. Adapt "
    "everything to them. Their conversations are the highest-signal input: mine them for "
    "abandoned threads, recurring frustrations and unresolved questions.\n"
    "\n";

// Kept apart from kHead because the lens and deep thinking blocks come between the two when they
// are set.
constexpr const char* kReportFormat =
    "## Report format\n"
    "Use these sections, exactly \u2014 the interface parses them by name:\n"
    "\n"
    "### Headline\n"
    "One sentence \u2014 the single most important, surprising thing.\n"
    "### Details\n"
    "Up to three bullets, each earning its place.\n"
    "### Summary\n"
    "Two or three sentences of narrative context. Why these things matter right now.\n"
    "### Tasks\n"
    "Plain-text checklist items, `- [ ]` open and `- [x]` done. Max 5.\n"
    "\n"
    "If nothing passes the so-what test, output only: HEARTBEAT_OK\n"
    "\n";

// Goals and projects come before this block, so it too has to be a piece of its own.
constexpr const char* kQuality =
    "## Quality\n"
    "- The so-what test: would they interrupt what they are doing to read this? If no, skip it.\n"
    "- No infrastructure noise. Never report server counts, tool counts, memory chunk counts or "
    "your own health.\n"
    "- Notice what they cannot see because they are too close to the work.\n"
    "- Say something NEW. The previous run's summary is in the pre-flight.\n"
    "- Never quote their conversations verbatim. Summarize and reference.\n"
    "\n";

TEST(HeartbeatDirective, BareInputRendersOnlyTheFixedBlocks) {
  // With no optional block, the three constants and the autonomy block follow each other directly.
  // The default tier is 0.
  const std::string expected = std::string(kHead) + kReportFormat + kQuality +
                               "## Autonomy\n"
                               "Tier 0. Read-only. Never modify files.\n"
                               "\n";
  EXPECT_EQ(render_at(HeartbeatDirectiveInput{}, "2025-03-04 09:05"), expected);
}

TEST(HeartbeatDirective, FullInputMatchesTheExpectedText) {
  HeartbeatDirectiveInput input;
  // The first goal has two bullets to strip, the second has blanks at both ends and a colon inside
  // that must survive.
  input.goals = {"- - Ship the beta", "  My north star: calm mornings  "};
  // The trailing blank in "orv " is there on purpose: projects are not trimmed, so the expected
  // line has two blanks before the dot.
  input.active_projects = {"orv ", "garden"};
  // One instruction brings its own bullet and one has none; both must end up with exactly one.
  input.standing_instructions = {"- Never mention the weather", "Keep it short"};
  // Covers trimming inside the quotes, and an age of 0, which is printed as a number like the
  // rest.
  input.stale_items = {{"  I prefer tea  ", 40}, {"I live in Leeds", 0}};
  input.lens = "review";
  input.tier = 1;
  input.deep_thinking = true;

  // Also fixes the order of the blocks: lens and deep thinking before the report format, goals and
  // projects before quality, stale items and standing instructions after autonomy.
  const std::string expected =
      std::string(kHead) +
      "## Lens: review\n"
      "5-7 thoughts \u2014 are actions aligned with goals? what fell off?\n"
      "\n"
      "## Deep thinking\n"
      "Run a orv-enhanced-thinking session before writing. Each thought must build on the last; "
      "go deeper when the lens asks for it.\n"
      "\n" +
      kReportFormat +
      "## What they are aiming at\n"
      "- Ship the beta\n"
      "- My north star: calm mornings\n"
      "\n"
      "## Active projects\n"
      "orv  \u00B7 garden\n"
      "\n" +
      kQuality +
      "## Autonomy\n"
      "Tier 1. Read-only. If one thing clearly needs doing, you may offer it: add ONE line "
      "`ACTION_NEEDED: <what you would do, in plain words>`. orv may offer it to the user by text "
      "and does nothing unless they reply yes.\n"
      "\n"
      "## Still true?\n"
      "These were said a while ago. Ask, once, in the Tasks section, whether each still holds "
      "\u2014 do not assume either way:\n"
      "- \"I prefer tea\" (said 40 days ago)\n"
      "- \"I live in Leeds\" (said 0 days ago)\n"
      "\n"
      "## Standing instructions from the user\n"
      "These override anything above.\n"
      "- Never mention the weather\n"
      "- Keep it short\n"
      "\n";
  EXPECT_EQ(render_at(input, "2025-03-04 09:05"), expected);
}

// The line under "## Lens: {name}".
std::string lens_line(const std::string& name) {
  HeartbeatDirectiveInput input;
  input.lens = name;
  const std::string text = render_at(input, "t");
  const std::string heading = "## Lens: " + name + "\n";
  const auto at = text.find(heading);
  // Gives back a text that no lens line equals, so a missing block shows up plainly in the failed
  // comparison.
  if (at == std::string::npos) return "(no lens block)";
  const auto begin = at + heading.size();
  // Takes the text from the end of the heading up to the next line feed, which leaves the line end
  // out.
  return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(HeartbeatDirective, LensTable) {
  EXPECT_EQ(lens_line("awareness"), "3-5 thoughts \u2014 current state \u2014 what needs attention now");
  EXPECT_EQ(lens_line("suggestions"), "5-7 thoughts \u2014 proactive help, concrete next steps");
  EXPECT_EQ(lens_line("connections"), "8-15 thoughts \u2014 patterns across work and time");
  EXPECT_EQ(lens_line("review"), "5-7 thoughts \u2014 are actions aligned with goals? what fell off?");
  // Names compare exactly: another case or length falls back.
  EXPECT_EQ(lens_line("Awareness"), "3-5 thoughts");
  // The trailing blank makes the name a different one, since the lens is not trimmed before the
  // lookup.
  EXPECT_EQ(lens_line("review "), "3-5 thoughts");
  EXPECT_EQ(lens_line(""), "3-5 thoughts");
}

std::string autonomy_line(std::uint32_t tier) {
  HeartbeatDirectiveInput input;
  input.tier = tier;
  const std::string text = render_at(input, "t");
  // 12 is the length of "## Autonomy\n". The result of find is not checked, because the renderer
  // writes this block for every input.
  const auto begin = text.find("## Autonomy\n") + 12;
  return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(HeartbeatDirective, AutonomyByTier) {
  const std::string approval =
      "Read-only by default; anything that writes, sends or spends needs explicit approval.";
  EXPECT_EQ(autonomy_line(2), "Tier 2. " + approval);
  EXPECT_EQ(autonomy_line(7), "Tier 7. " + approval);
  // The largest 32-bit value shows that the tier is printed as unsigned and lands in the same text
  // as tier 2.
  EXPECT_EQ(autonomy_line(4294967295u), "Tier 4294967295. " + approval);
  EXPECT_TRUE(autonomy_line(1).starts_with("Tier 1. Read-only. If one thing"));
}

TEST(HeartbeatDirective, StampComesFromTheClock) {
  HeartbeatDirectiveInput input;
  input.lens = "awareness";
  const std::string a = render(input);
  const std::string b = render(input);
  // Only the stamp line may differ (a minute boundary between the two).
  auto without_stamp = [](const std::string& text) {
    // The stamp is the second line. The first line is kept with its line end, then the text goes
    // on from the line feed that ends the stamp.
    const auto begin = text.find('\n') + 1;
    return text.substr(0, begin) + text.substr(text.find('\n', begin));
  };
  EXPECT_EQ(without_stamp(a), without_stamp(b));
  // Also shows that render() adds nothing of its own but the time.
  EXPECT_EQ(without_stamp(a), without_stamp(render_at(input, "x")));
  const std::string prefix = "<!-- rendered by orv-core heartbeat::directive at ";
  const auto stamp_at = a.find(prefix);
  // An ASSERT, because the substr below would start from a wrong offset, or throw, if the prefix
  // were not found.
  ASSERT_NE(stamp_at, std::string::npos);
  // "YYYY-MM-DD HH:MM" has 16 characters.
  const std::string now = a.substr(stamp_at + prefix.size(), 16);
  ASSERT_EQ(now.size(), 16u);
  for (std::size_t i = 0; i < now.size(); ++i) {
    const char c = now[i];
    // A "d" in the pattern stands for a digit, and the other characters must match as they are.
    // This checks the shape alone; a month of 99 would pass.
    const char shape = std::string_view("dddd-dd-dd dd:dd")[i];
    if (shape == 'd') EXPECT_TRUE(c >= '0' && c <= '9') << now;
    else EXPECT_EQ(c, shape) << now;
  }
}

}  // namespace
}  // namespace orv::heartbeat::directive
