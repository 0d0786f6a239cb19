#include "commitments/similarity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orv::commitments {
namespace {

using Words = std::vector<std::string>;

TEST(CommitmentSimilarity, NormalForm) {
  EXPECT_EQ(normalize_text("  Send\tthe   DECK to\u00a0Tom \n"), "send the deck to tom");
  EXPECT_EQ(normalize_text(" \t\n "), "");
  EXPECT_EQ(normalize_text("\u00c9COLE \u0130stanbul"), "\u00e9cole i\u0307stanbul");
}

TEST(CommitmentSimilarity, ContentWords) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"Send the report to the landlord", {"send", "report", "landlord"}},
      {"send report landlord", {"send", "report", "landlord"}},
      {"two meetings next week", {"2", "meeting", "week"}},
      {"I'll call the bank", {"ll", "call", "bank"}},
      {"call call call mom", {"call", "mom"}},
      {"drafts and docs", {"draft", "docs"}},
      {"Three FOUR two", {"3", "4", "2"}},
      {"pay_rent at 5pm", {"pay", "rent", "5pm"}},
      // Letters of any script; the final-s rule counts bytes.
      {"Caf\u00e9s na\u00efve \u00e4\u00e4s", {"caf\u00e9", "na\u00efve", "\u00e4\u00e4"}},
      {"--- ...", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(content_words(text), want) << text;
}

TEST(CommitmentSimilarity, SimilarWhat) {
  struct Case {
    std::string a, b;
    bool similar;
  };
  const std::string eight = "alpha bravo charlie delta echo foxtrot golf hotel";
  const std::vector<Case> cases = {
      {"pay rent", "pay the rent tomorrow", false},
      {"renew passport before trip", "renew my passport before the trip in May", true},
      {eight, "alpha bravo charlie delta echo foxtrot india juliet kilo", true},  // 6 of 8
      {eight, "alpha bravo charlie delta echo india juliet kilo lima", false},    // 5 of 8
      {"a1 b1 c1 d1 e1 f1 g1 h1 i1 j1", "a1 b1 c1 d1 e1 f1 g1 x y z q", true},    // 7 of 10
      {"a1 b1 c1 d1 e1 f1 g1 h1 i1", "a1 b1 c1 d1 e1 f1 x y z", false},           // 6 of 9
      {"send deck tom", "send deck tom friday", true},                            // 3 of 3
      {"send deck tom", "send deck raj friday", false},                           // 2 of 3
      {"Send the drafts to Dana", "send draft dana", true},
      {"send send send deck", "send deck tom", false},  // repeats count once: 2 words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(similar_what(c.a, c.b), c.similar) << c.a << " | " << c.b;
    EXPECT_EQ(similar_what(c.b, c.a), c.similar) << c.b << " | " << c.a;
  }
}

TEST(CommitmentSimilarity, LoopKeys) {
  const auto loops = nlohmann::json::parse(R"([
    {"id": 1, "kind": "commitment", "ref": {"what": "  Send  the DECK", "party": "Tom "}},
    {"id": 2, "kind": "commitment", "ref": {"what": "call the bank"}},
    {"id": 3, "kind": "commitment", "ref": {"what": 5, "party": null}},
    {"id": 4, "kind": "commitment", "ref": null}
  ])");
  const std::vector<nlohmann::json> rows(loops.begin(), loops.end());
  const std::vector<KeyPair> want = {
      {"send the deck", "tom"}, {"call the bank", ""}, {"", ""}, {"", ""}};
  EXPECT_EQ(loop_keys(rows), want);
}

}  // namespace
}  // namespace orv::commitments
