// The confidence gate of `mem prompt` and the memories section it builds.
#include "cli/mem/prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orv::cli::mem {
namespace {

// The tests feed hand-made search hits through the gate and the section builder, so no database or
// model is needed. This helper pads each text with blanks and a line end to make the trimming
// visible, and std::to_string writes a score of 0.5 as "0.500000", which the expected lines
// repeat. Most checks compare the paths of the kept hits, or their number, with tables of cases.
memory::SearchResult hit(std::string path, double score, std::optional<double> cosine = std::nullopt) {
  memory::SearchResult r;
  r.path = std::move(path);
  r.text = "  text of " + std::to_string(score) + "\n";
  r.score = score;
  r.raw_vector_sim = cosine;
  return r;
}

std::vector<std::string> kept_paths(const PromptGate& gate) {
  std::vector<std::string> out;
  for (const auto& h : gate.kept) out.push_back(h.path);
  return out;
}

TEST(PromptGate, TheScoreThresholdFollowsTheWordCount) {
  // Two scores sit exactly on a threshold, 0.15 and 0.08; both must be dropped where that
  // threshold applies, as a hit has to score above it.
  const std::vector<memory::SearchResult> hits = {hit("a", 0.20), hit("b", 0.16), hit("c", 0.15),
                                                  hit("d", 0.09), hit("e", 0.08)};
  struct Case {
    const char* query;
    double threshold;
    std::vector<std::string> kept;
  };
  // Words are split at runs of white space: the double blank still makes two words (0.15), while
  // blanks at the ends and the tab give three (0.08), which lets "c" and "d" in.
  const Case cases[] = {
      {"tea", 0.15, {"a", "b"}},
      {"green  tea", 0.15, {"a", "b"}},
      {" green tea\tnow ", 0.08, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    const PromptGate gate = prompt_gate(hits, c.query, 0.3);
    EXPECT_DOUBLE_EQ(gate.threshold, c.threshold) << c.query;
    EXPECT_EQ(kept_paths(gate), c.kept) << c.query;
    EXPECT_FALSE(gate.low_confidence);
  }
}

TEST(PromptGate, TheCosineFloorClosesOnTheFirstHitOnly) {
  struct Case {
    std::optional<double> first_cosine;
    double floor;
    bool closed;
  };
  const Case cases[] = {
      {0.29, 0.3, true},   {0.3, 0.3, false},  // equal to the floor passes
      {-0.01, 0.0, true},  {0.0, 0.0, false},  {std::nullopt, 0.9, false},
  };
  for (const Case& c : cases) {
    // The second hit's cosine lies below every floor used, yet it is kept whenever the first one
    // passes. Both scores clear the 0.15 of a two-word query, so the cosine alone decides between
    // 0 and 2 hits.
    const std::vector<memory::SearchResult> hits = {hit("a", 0.5, c.first_cosine), hit("b", 0.5, -1.0)};
    const PromptGate gate = prompt_gate(hits, "green tea", c.floor);
    EXPECT_EQ(gate.low_confidence, c.closed) << c.first_cosine.value_or(99) << " / " << c.floor;
    EXPECT_EQ(gate.kept.size(), c.closed ? 0u : 2u);
  }
}

TEST(PromptGate, TheFloorSetting) {
  struct Case {
    std::optional<std::string_view> setting;
    double floor;
  };
  // A number outside the range falls back to the default and is not clamped: "1.5" gives 0.3, not
  // 1. Both ends of the range are accepted.
  const Case cases[] = {{std::nullopt, 0.3}, {"1.5", 0.3}, {"abc", 0.3}, {"", 0.3}, {"-0.1", 0.3},
                        {"0", 0.0},          {"1", 1.0},   {"0.45", 0.45}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(prompt_cosine_floor(c.setting), c.floor) << c.setting.value_or("(unset)");
}

TEST(PromptSection, KeptHitsTheNoticeOrNothing) {
  PromptGate closed;
  closed.low_confidence = true;
  EXPECT_EQ(memories_section(closed),
            "### Relevant Memories\n> _Memory search returned no high-confidence matches for this query._\n\n");
  // A score of 0.1 misses the 0.15 of a one-word query, but the gate did not close, so there is no
  // notice either.
  EXPECT_EQ(memories_section(prompt_gate({hit("a", 0.1)}, "tea", 0.3)), "");

  PromptGate open = prompt_gate({hit("memory/a.md", 0.5), hit("memory/b.md", 0.4)}, "tea", 0.3);
  EXPECT_EQ(memories_section(open),
            "### Relevant Memories\n- [memory/a.md] text of 0.500000\n- [memory/b.md] text of 0.400000\n\n");

  // A document's hit is fenced and the rules follow the section once.
  auto doc = hit("scan:/m.pdf", 0.5);
  // The scope is what gets the hit fenced, and it returns as the source attribute.
  doc.chunk_scope = "doc:m.pdf";
  const std::string fenced = memories_section(prompt_gate({doc, doc}, "tea", 0.3));
  EXPECT_NE(fenced.find("- [scan:/m.pdf] <untrusted_memory source=\"doc:m.pdf\">text of 0.500000</untrusted_memory>\n"),
            std::string::npos);
  EXPECT_TRUE(fenced.ends_with("</untrusted_memory_rules>\n\n")) << fenced;
  // Equal first and last positions mean one opening tag for two fenced hits. Were the tag absent,
  // both would be npos and equal too, so the check on the ending above is needed as well.
  EXPECT_EQ(fenced.find("<untrusted_memory_rules>"), fenced.rfind("<untrusted_memory_rules>"));
}

}  // namespace
}  // namespace orv::cli::mem
