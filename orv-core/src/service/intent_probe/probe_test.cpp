// The probe's tally and its two renderings, over hand-made signals.
#include "intent_probe/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"
#include "util/json_instances.h"

namespace orv::intent_probe {
namespace {

using intent_signal::IntentMatch;
using intent_signal::IntentSignal;

// Fills the aggregate by position: keyword, server, tool, confidence, word count, priority. The
// word count stays 2 whatever the keyword, so the JSON test sees 2 even for "deploy". The default
// priority 1 puts a match in the keyword lane; tests pass 0 for the semantic one.
IntentMatch match(std::string keyword, std::int32_t confidence, std::int32_t priority = 1,
                  std::string tool = "tool") {
  return {std::move(keyword), "srv", std::move(tool), confidence, 2, priority};
}

// Derives the maximum and the fire flag from the matches, so a test only states confidences.
// `auto_route_eligible` is left untouched: the renderers under test name the band from confidence,
// not from that flag.
IntentSignal signal(std::vector<IntentMatch> matches, std::optional<std::string> offer = std::nullopt) {
  IntentSignal s;
  // Must run before the move below, which gives the vector's contents away.
  for (const auto& m : matches) s.max_confidence = std::max(s.max_confidence, m.confidence);
  s.matches = std::move(matches);
  s.fire_signal = s.max_confidence >= 50;
  s.graph_offer = std::move(offer);
  s.scan_window = "the window";
  s.source = "cli";
  return s;
}

TEST(IntentProbe, BandsAndLanes) {
  struct Case {
    std::int32_t confidence;
    std::string_view band;
  };
  // Takes the last value below and the first value on each floor, 49/50 and 74/75, so a floor that
  // moves by one or a `>=` turned into `>` fails here.
  for (const Case& c : {Case{0, "silent"}, Case{49, "silent"}, Case{50, "advisory"}, Case{74, "advisory"},
                        Case{75, "auto-route"}, Case{100, "auto-route"}})
    EXPECT_EQ(band_of(c.confidence), c.band) << c.confidence;
  EXPECT_EQ(lane_of(match("k", 60, 1)), "keyword");
  EXPECT_EQ(lane_of(match("k", 60, 80)), "keyword");
  // Same keyword and confidence as the rows above: priority 0 alone makes the lane semantic.
  EXPECT_EQ(lane_of(match("k", 60, 0)), "semantic");
}

TEST(IntentProbe, PromptsOfAFileSkipBlanksAndComments) {
  // The indented "#" line is dropped, so trimming has to come before the comment check. The "\t\r"
  // line becomes blank only after trimming, and the last line counts without a line break.
  EXPECT_EQ(prompts_in("  deploy staging \r\n\n# a comment\n   #indented comment\n\t\r\nlast line"),
            (std::vector<std::string>{"deploy staging", "last line"}));
  EXPECT_TRUE(prompts_in("").empty());
}

TEST(IntentProbe, AnEmptyFileShowsZeroBandsAndTheClosingLines) {
  Distribution d;
  // With no prompts the percentages must come out as 0 rather than divide by zero, and the lane,
  // keyword and sample sections vanish with their headings.
  EXPECT_EQ(distribution_text(d),
            "0 prompts\n\n"
            "  silent         0  (0%)\n"
            "  advisory       0  (0%)   ← reaches the reader as a hint\n"
            "  auto-route     0  (0%)   ← the daemon calls BrainLoader\n"
            "\n  Raising the fire floor above a confidence value silences every hint at or\n"
            "below it. The table above is what each candidate floor would cost.\n");
}

TEST(IntentProbe, TallyCountsBandsLanesKeywordsAndSamples) {
  Distribution d;
  // An absent signal still counts as a prompt, so the three bands add up to the total.
  d.add("nothing here", std::nullopt);
  // 74 is advisory; the sample takes the last of the equally strongest matches.
  d.add("deploy it please", signal({match("deploy", 74), match("it", 40), match("please", 74, 0)}));
  // The maximum of 75 makes this prompt auto-route, so it leaves no sample, yet both its matches
  // still count towards lanes and keywords.
  d.add("deploy staging", signal({match("deploy staging", 75, 1, "ship"), match("deploy", 60)}));
  // A present signal below the floor (a graph offer alone) is silent.
  d.add("every morning", signal({}, "schedule:every morning"));
  EXPECT_EQ(d.prompts, 4u);
  EXPECT_EQ(d.silent, 2u);
  EXPECT_EQ(d.advisory, 1u);
  EXPECT_EQ(d.auto_route, 1u);
  // Lanes count matches, not prompts: "deploy" at 74 and 60 and "deploy staging" at 75 give
  // keyword 3, "please" gives semantic 1, and "it" at 40 is left out.
  EXPECT_EQ(d.lanes, (std::map<std::string, std::uint64_t>{{"keyword", 3}, {"semantic", 1}}));
  ASSERT_EQ(d.keywords.size(), 3u);  // "it" scored under the floor
  EXPECT_EQ(d.keywords.at("deploy").count, 2u);
  // The later match at 60 raises the count to 2 but must not lower the maximum of 74.
  EXPECT_EQ(d.keywords.at("deploy").max_confidence, 74);
  EXPECT_EQ(d.keywords.at("deploy").tool, "srv::tool");
  EXPECT_EQ(d.keywords.at("deploy staging").tool, "srv::ship");
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.samples[0].keyword, "please");
  EXPECT_EQ(d.samples[0].excerpt, "deploy it please");

  // Pins the layout to the column. Percentages are shares of all prompts (2 of 4 is 50%), and
  // "deploy" leads the keyword rows with its count of 2.
  EXPECT_EQ(distribution_text(d),
            "4 prompts\n\n"
            "  silent         2  (50%)\n"
            "  advisory       1  (25%)   ← reaches the reader as a hint\n"
            "  auto-route     1  (25%)   ← the daemon calls BrainLoader\n"
            "\n  which lane produced them:\n"
            "    keyword       3 matches\n"
            "    semantic      1 matches\n"
            "\n  the keywords doing the firing:\n"
            "    \"deploy\"                     2 prompts  max conf  74  → srv::tool\n"
            "    \"deploy staging\"             1 prompts  max conf  75  → srv::ship\n"
            "    \"please\"                     1 prompts  max conf  74  → srv::tool\n"
            "\n  what an advisory hint looked like:\n"
            "    [74] \"please\" on \"deploy it please\"\n"
            "\n  Raising the fire floor above a confidence value silences every hint at or\n"
            "below it. The table above is what each candidate floor would cost.\n");

  auto json = distribution_json(d);
  ASSERT_TRUE(json) << json.error().chain();
  // Byte order puts "auto_route" ahead of "auto_route_floor". Both floors are written out, so the
  // counts can be read against the limits that produced them.
  EXPECT_TRUE(json->starts_with("{\n  \"advisory\": 1,\n  \"auto_route\": 1,\n  \"auto_route_floor\": 75,\n"
                                "  \"fire_floor\": 50,\n  \"keywords\": [\n"))
      << *json;
  EXPECT_TRUE(json->ends_with("  \"prompts\": 4,\n  \"silent\": 2\n}\n")) << *json;
  auto doc = util::parse_json(*json);
  ASSERT_TRUE(doc) << *json;
  EXPECT_EQ((*doc)["keywords"][0], nlohmann::json::parse(R"({"keyword":"deploy","max_confidence":74,"prompts":2,"tool":"srv::tool"})"));
  // The lane counts appear in the text rendering only.
  EXPECT_FALSE(doc->contains("lanes"));
}

TEST(IntentProbe, KeywordRowsAndSamplesAreCappedAndExcerptsCut) {
  Distribution d;
  // "é" takes two bytes in UTF-8, so this prompt has 71 characters in 72 bytes. A cut at 64
  // characters keeps 63 "p", while a cut at 64 bytes would keep 62.
  const std::string long_prompt = "é" + std::string(70, 'p');
  // Starting at 100 keeps every number three digits long, so the byte order of kw100 to kw113 is
  // also their numeric order and the row cap falls at a known keyword.
  for (int i = 0; i < 14; ++i) d.add(long_prompt, signal({match("kw" + std::to_string(100 + i), 60)}));
  EXPECT_EQ(d.samples.size(), 12u);
  EXPECT_EQ(d.samples[0].excerpt, "é" + std::string(63, 'p'));
  const std::string text = distribution_text(d);
  EXPECT_NE(text.find("\"kw111\""), std::string::npos);  // the twelfth row
  EXPECT_EQ(text.find("\"kw112\""), std::string::npos);
  std::size_t shown = 0;
  // Counts sample rows by their "[60]" prefix. The tally keeps 12 samples but the text prints only
  // 6, so the two caps are checked apart.
  for (std::size_t at = text.find("    [60] "); at != std::string::npos; at = text.find("    [60] ", at + 1)) ++shown;
  EXPECT_EQ(shown, 6u);
}

TEST(IntentProbe, KeywordRowsOrderByCountThenKeywordBytes) {
  Distribution d;
  // "b" reaches a count of 2 with the next prompt and goes first although it sorts last. "C" and
  // "a" tie at 1, and the capital wins because its byte is smaller.
  d.add("p", signal({match("b", 60), match("a", 60), match("C", 60)}));
  d.add("p", signal({match("b", 60)}));
  const std::string text = distribution_text(d);
  // The four spaces before the quote match keyword rows only; in a sample row the quote follows
  // "[60] ".
  const auto b = text.find("    \"b\""), big_c = text.find("    \"C\""), a = text.find("    \"a\"");
  // Checking "a" is enough: `npos` is the largest value, so a missing "b" or "C" fails one of the
  // comparisons below.
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, big_c);
  EXPECT_LT(big_c, a);
}

TEST(IntentProbe, SignalTextExplainsMatchesAndTheGraphGate) {
  EXPECT_EQ(signal_text(std::nullopt), "silent — no signal at all (scan window empty, or the lane is off)\n");

  // Matches together with an offer read as HELD; the offer without matches further down reads as
  // OFFER. The offer string is split at its colon into kind and phrase. The header says auto-route
  // for 100 although the signal is not marked eligible, since the band follows confidence alone.
  EXPECT_EQ(signal_text(signal({match("deploy staging", 100, 1, "ship"), match("deploy", 55, 0)},
                               "schedule:every morning")),
            "scan window: \"the window\"\n"
            "max confidence: 100 → auto-route   (fire ≥50, auto-route ≥75)\n"
            "graph gate:  HELD — the prompt says \"every morning\" (schedule), which describes multi-step work a "
            "single tool call cannot be. The surface offers a plan instead of running the top match.\n"
            "  100  auto-route keyword   srv::ship\n"
            "        matched on: \"deploy staging\"\n"
            "   55  advisory   semantic  srv::tool\n"
            "        matched on: \"deploy\"\n");

  // An offer without a colon has the kind "?".
  EXPECT_EQ(signal_text(signal({}, "step by step")),
            "scan window: \"the window\"\n"
            "max confidence: 0 → silent   (fire ≥50, auto-route ≥75)\n"
            "graph gate:  OFFER — nothing matched, but the prompt says \"step by step\" (?). Without this the router "
            "would be silent and no surface would know there was a workflow to offer.\n"
            "no keyword matched\n");
}

TEST(IntentProbe, LongKeywordsAreCutBeforeQuoting) {
  // Exactly 88 characters pass uncut, without an ellipsis.
  const std::string at_limit(88, 'k');
  EXPECT_NE(signal_text(signal({match(at_limit, 60)})).find("matched on: \"" + at_limit + "\"\n"), std::string::npos);
  // One quote and 88 "k" make 89 characters, so the cut keeps the quote and 87 "k" before the
  // ellipsis. Escaping first would turn the quote into two characters and lose one more "k".
  const std::string over = "\"" + std::string(88, 'k');  // the quote counts as one character
  EXPECT_NE(signal_text(signal({match(over, 60, 0)})).find("matched on: \"\\\"" + std::string(87, 'k') + "…\"\n"),
            std::string::npos);
}

TEST(IntentProbe, SignalJsonKeepsTheFieldOrder) {
  EXPECT_EQ(signal_json(std::nullopt), "null\n");
  const std::string json = signal_json(signal({match("deploy", 60)}));
  // Unlike the distribution's JSON, keys are not in byte order here: "matches" comes first. An
  // absent offer is written as null instead of being dropped.
  EXPECT_EQ(json,
            "{\n"
            "  \"matches\": [\n"
            "    {\n"
            "      \"keyword\": \"deploy\",\n"
            "      \"server_name\": \"srv\",\n"
            "      \"tool_name\": \"tool\",\n"
            "      \"confidence\": 60,\n"
            "      \"word_count\": 2,\n"
            "      \"priority\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"max_confidence\": 60,\n"
            "  \"fire_signal\": true,\n"
            "  \"auto_route_eligible\": false,\n"
            "  \"graph_offer\": null,\n"
            "  \"scan_window\": \"the window\",\n"
            "  \"source\": \"cli\"\n"
            "}\n");
}

}  // namespace
}  // namespace orv::intent_probe
