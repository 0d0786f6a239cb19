// The inject selection under the default policy: floor and guards, the gap,
// date order within close bands, exact ties, near duplicates, the cap and
// the fact lines of whole memory files; the leak guard's secret shapes.
#include "inject_select/select_memories.h"

#include <gtest/gtest.h>

namespace orv::inject_select {
namespace {

InjectCandidate cand(std::string text, double score, std::string scope = "",
                     std::optional<std::string> at = std::nullopt,
                     std::optional<double> cosine = std::nullopt) {
  return InjectCandidate{cosine, std::move(text), std::move(scope), std::move(at), score};
}

std::vector<std::string> texts(const std::vector<InjectCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.text);
  return out;
}

// Distinct statements, so near-duplicate merging stays out of the way.
const char* const kFacts[] = {
    "Alice works at the harbour office downtown", "Bob plays cello in an amateur orchestra",
    "Carol grows tomatoes on her balcony garden", "Dave repairs vintage bicycles for friends",
    "Erin bakes sourdough bread every weekend",
};

TEST(SelectMemories, FloorScopesAndLeakGuard) {
  struct Case {
    std::string name;
    InjectCandidate c;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"ide below its raised floor", cand(kFacts[0], 0.80, "capture:ide:proj"), false},
      {"ide at its raised floor", cand(kFacts[0], 0.81, "capture:ide:proj"), true},
      {"other scope at the floor", cand(kFacts[0], 0.76, "capture:cli:proj"), true},
      {"just below the floor", cand(kFacts[0], 0.7599, ""), false},
      {"prefix entry", cand(kFacts[0], 0.9, "workbench:skill-console:x"), false},
      {"prefix entry itself", cand(kFacts[0], 0.9, "workbench:"), false},
      {"exact entry", cand(kFacts[0], 0.9, "skill"), false},
      {"longer than an exact entry", cand(kFacts[0], 0.9, "skills"), true},
      {"exact entry with a suffix", cand(kFacts[0], 0.9, "skill:x"), true},
      {"leak needle in mixed case", cand("Alice, We Should ONLY Include the harbour", 0.9), false},
      {"bearer credential", cand("token: Bearer abcdefghij0123456789 for the API", 0.9), false},
      {"bearer one short", cand("token: Bearer abcdefghij012345678 for the API", 0.9), true},
      {"blank text", cand(" \n\t ", 0.9), false},
  };
  for (const Case& c : cases) {
    auto out = select_memories({c.c}, 0.76, 0.15, 4);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.name;
  }
  EXPECT_TRUE(select_memories({}, 0.76, 0.15, 4).empty());
}

TEST(SelectMemories, GapBandsAndTies) {
  // The gap: 0.79 lies below 0.95 - 0.15.
  EXPECT_EQ(
      texts(select_memories({cand(kFacts[2], 0.79), cand(kFacts[1], 0.85), cand(kFacts[0], 0.95)},
                            0.5, 0.15, 10)),
      (std::vector<std::string>{kFacts[0], kFacts[1]}));

  // One band of 0.90..0.88: latest date first, undated last.
  EXPECT_EQ(texts(select_memories(
                {cand(kFacts[0], 0.90, "", "2026-01-01 00:00:00"), cand(kFacts[1], 0.89),
                 cand(kFacts[2], 0.88, "", "2026-03-01 00:00:00")},
                0.5, 0.15, 10)),
            (std::vector<std::string>{kFacts[2], kFacts[0], kFacts[1]}));

  // 0.86 starts a band of its own, so its later date does not lift it.
  EXPECT_EQ(texts(select_memories({cand(kFacts[0], 0.90, "", "2026-01-01 00:00:00"),
                                   cand(kFacts[1], 0.88, "", "2026-02-01 00:00:00"),
                                   cand(kFacts[2], 0.86, "", "2026-05-01 00:00:00")},
                                  0.5, 0.15, 10)),
            (std::vector<std::string>{kFacts[1], kFacts[0], kFacts[2]}));

  // An exact tie is settled by the question-key cosine, within the
  // positions the dates gave the pair.
  EXPECT_EQ(texts(select_memories({cand(kFacts[0], 0.85, "", "2026-04-01 00:00:00", 0.70),
                                   cand(kFacts[1], 0.86, "", "2026-03-01 00:00:00"),
                                   cand(kFacts[2], 0.85, "", "2026-01-01 00:00:00", 0.90)},
                                  0.5, 0.15, 10)),
            (std::vector<std::string>{kFacts[2], kFacts[1], kFacts[0]}));
  // Without a cosine the score stands in.
  EXPECT_EQ(texts(select_memories({cand(kFacts[0], 0.85, "", "2026-04-01 00:00:00", 0.80),
                                   cand(kFacts[1], 0.85, "", "2026-01-01 00:00:00")},
                                  0.5, 0.15, 10)),
            (std::vector<std::string>{kFacts[1], kFacts[0]}));
}

TEST(SelectMemories, NearDuplicatesAndCap) {
  const std::string short_text = "Alice prefers dark roast coffee";
  const std::string long_text = "Alice prefers dark roast coffee brewed strong every morning";
  // The later twin goes; the kept one takes its richer text only within 0.03.
  auto close = select_memories({cand(short_text, 0.90), cand(long_text, 0.88)}, 0.5, 0.15, 10);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].text, long_text);
  EXPECT_EQ(close[0].score, 0.90);
  auto far = select_memories({cand(short_text, 0.90), cand(long_text, 0.85)}, 0.5, 0.15, 10);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].text, short_text);
  auto poorer = select_memories({cand(long_text, 0.90), cand(short_text, 0.89)}, 0.5, 0.15, 10);
  ASSERT_EQ(poorer.size(), 1u);
  EXPECT_EQ(poorer[0].text, long_text);

  std::vector<InjectCandidate> five;
  for (int i = 0; i < 5; ++i) five.push_back(cand(kFacts[i], 0.90 - 0.01 * i));
  EXPECT_TRUE(select_memories(five, 0.5, 0.15, 0).empty());
  EXPECT_EQ(select_memories(five, 0.5, 0.15, 2).size(), 2u);
  EXPECT_EQ(texts(select_memories(five, 0.5, 0.15, 9)).size(), 5u);
}

TEST(SelectMemories, WholeMemoryFilesBecomeFactLines) {
  auto front = select_memories(
      {cand("---\nname: coffee\ndescription: \"Alice drinks oat milk lattes\"\n---\nbody", 0.9)},
      0.5, 0.15, 4);
  EXPECT_EQ(texts(front), std::vector<std::string>{"Alice drinks oat milk lattes"});
  EXPECT_TRUE(select_memories({cand("---\nname: x\ndescription: \"oat milk lattes\"\n---\n", 0.9)},
                              0.5, 0.15, 4)
                  .empty());
}

TEST(FactLines, ExtractAndFinish) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"- [Coffee](coffee.md) \u2014 Alice drinks oat milk lattes", "Alice drinks oat milk lattes"},
      {"- [Coffee](coffee.md) - Alice drinks oat milk lattes", "Alice drinks oat milk lattes"},
      {"- [Coffee](coffee.md) \u2013 Alice drinks oat milk lattes;,",
       "Alice drinks oat milk lattes"},
      {"- [Coffee](coffee.md) \u2014 oat milk lattes", std::nullopt},
      {"description: Alice drinks oat lattes metadata: x", "Alice drinks oat lattes"},
      {"description:   Alice drinks oat lattes --- rest", "Alice drinks oat lattes"},
      {"description: \"Alice drinks oat lattes", "Alice drinks oat lattes"},
      {"description: \"# Alice drinks oat lattes\"", std::nullopt},
      {"# Coffee\n  - [x] Alice drinks oat lattes daily", "Alice drinks oat lattes daily"},
      {"# Coffee - Alice drinks oat lattes daily", "Alice drinks oat lattes daily"},
      {"# Coffee\nAlice drinks oat lattes daily", std::nullopt},
      {"Coffee - Alice drinks oat lattes daily", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_fact_line(c.text), c.line) << c.text;
  EXPECT_EQ(finish_fact_line("  \"Alice drinks oat lattes,;\" "), "Alice drinks oat lattes");
  EXPECT_EQ(finish_fact_line("--- Alice drinks oat lattes"), std::nullopt);
}

TEST(LeakGuard, SecretShapes) {
  const std::string k20(20, 'a'), k19(19, 'a'), k30(30, 'b'), k29(29, 'b'), k10(10, 'c'),
      k9(9, 'c');
  struct Case {
    std::string text;
    bool leaky;
  };
  const std::vector<Case> cases = {
      {"sk-" + k20, true},
      {"key=sk-" + k20, true},
      {"sk-" + k19, false},
      {"task-" + k20, false},
      {"ghp_" + k30, true},
      {"ghp_" + k29, false},
      {"gho_" + k30, true},
      {"xoxb-" + k10, true},
      {"xoxb-" + k9, false},
      {"AKIAABCDEFGHIJKLMNOP", true},
      {"AKIAabcdefghijklmnop", false},
      {"AIza" + k30, true},
      {"AIza" + k29, false},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN RSA PRIVATE KEY-----", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", true},
      {"-----BEGIN PUBLIC KEY-----", false},
      {"eyJ" + k10 + "." + k10 + "." + k10, true},
      {"eyJ" + k10 + "." + k9 + "." + k10, false},
      {"Authorization: Bearer " + k20, true},
      {"xBearer " + k20, false},
      {"a plain sentence about bears", false},
      {"IT'S A PREFERENCE? NOT REALLY", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_leaky(c.text), c.leaky) << c.text;
  EXPECT_EQ(secret_shapes().size(), 9u);
}

}  // namespace
}  // namespace orv::inject_select
