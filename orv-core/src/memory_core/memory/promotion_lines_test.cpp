// Promotion line selection: the cut on given scores, the filters with their
// boundaries, and the default measures end to end.
#include "memory/promotion_lines.h"

#include <gtest/gtest.h>

#include <map>

#include "memory/line_measures.h"

namespace orv::memory::search {
namespace {

// Measures that find nothing already said and give each candidate the
// quality that makes its final score the one asked for.
struct ScoreRig {
  std::vector<std::string> lines;
  // std::less<> lets the map be searched with a string_view without building a string first.
  std::map<std::string, double, std::less<>> quality;

  // Works the score formula backwards. For 0.9 as the first score the quality is (0.9 - 0.3) /
  // 0.7, about 0.857. A low score may need a negative quality, which works because the selection
  // does not clamp it. The 0.3 and 0.7 must equal the weights in the selection.
  ScoreRig(const std::vector<double>& scores) {
    const double n = static_cast<double>(std::max<std::size_t>(scores.size(), 1));
    for (std::size_t i = 0; i < scores.size(); ++i) {
      lines.push_back("candidate line " + std::to_string(i));
      quality[lines.back()] = (scores[i] - (1.0 - double(i) / n) * 0.3) / 0.7;
    }
  }
  // The quality function points back to this rig, so the measures must not outlive it, and it may
  // only be asked about the rig's own lines: the result of find is used unchecked.
  PromotionMeasures measures(std::size_t top_k) const {
    return {[](std::string_view, std::string_view) { return 0.0; },
            [](std::string_view, const std::vector<std::string>&) { return false; },
            [this](std::string_view t) { return quality.find(t)->second; }, top_k};
  }
  // Turns the kept lines back into their input positions by reading the number at the end of each,
  // so a case can state its result as indices in rank order.
  std::vector<std::size_t> kept(std::size_t top_k) const {
    std::vector<std::size_t> idx;
    for (const auto& t : select_promotion_lines(lines, "", measures(top_k)))
      idx.push_back(std::stoul(t.substr(std::string("candidate line ").size())));
    return idx;
  }
};

TEST(PromotionLines, CutsTheRankedListWhereScoresFallOff) {
  struct Case {
    const char* what;
    std::vector<double> scores;
    std::size_t top_k;
    std::vector<std::size_t> kept;
  };
  // In 0.30, 0.24, 0.18, 0.14 no drop exceeds 0.08, so the floor of 0.15 alone removes the last.
  // In 0.2, 0.5, 0.45 the ranking is 0.5, 0.45, 0.2, and the drop of 0.25 leaves positions 1 and
  // 2.
  const Case cases[] = {
      {"gap after the second", {0.9, 0.85, 0.5}, 5, {0, 1}},
      {"best below the floor keeps one", {0.12, 0.10}, 5, {0}},
      {"trailing score below the floor goes", {0.30, 0.24, 0.18, 0.14}, 5, {0, 1, 2}},
      {"equal scores fill the limit in input order", std::vector<double>(10, 0.7), 5, {0, 1, 2, 3, 4}},
      {"ranked best first", {0.2, 0.5, 0.45}, 5, {1, 2}},
      {"floor trims back to one, never zero", {0.16, 0.14, 0.13}, 5, {0}},
      {"limit of one", {0.9, 0.89}, 1, {0}},
      {"nothing kept", {}, 5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScoreRig(c.scores).kept(c.top_k), c.kept) << c.what;
}

TEST(PromotionLines, DropsShortLinesAndWhatMemoryAlreadySays) {
  std::vector<std::string> seen_existing;
  std::vector<std::string> semantic_asked;
  PromotionMeasures m{
      [&](std::string_view l, std::string_view e) {
        if (l == "same as line one") seen_existing.emplace_back(e);
        // The limit is strict: a similarity of exactly 0.6 keeps the line, and the slightly larger
        // value below drops it.
        if (e == "kept at the boundary" && l == "boundary candidate") return 0.6;
        if (e == "dropped just above" && l == "above candidate") return 0.6000001;
        return 0.0;
      },
      [&](std::string_view l, const std::vector<std::string>&) {
        // Records the line before answering, so the list shows which candidates got past the
        // length and lexical checks.
        semantic_asked.emplace_back(l);
        return l == "meaning already held";
      },
      // Scores 0.6, 0.58, 0.56 for the kept lines at positions 1, 2 and 5
      // of six: in input order, and no gap to cut at.
      [](std::string_view t) {
        // Here i is the position in the input, counted from 0. The too-short first line still
        // holds position 0 and counts among the six.
        const double i = t == "1234567890" ? 1 : t == "Boundary Candidate" ? 2 : 5;
        const double score = t == "1234567890" ? 0.6 : t == "Boundary Candidate" ? 0.58 : 0.56;
        return (score - (1.0 - i / 6.0) * 0.3) / 0.7;
      },
      10};
  const std::string existing =
      "  - * kept at the boundary\r\n* dropped just above\n\n-same as line one  \n";
  // After trimming the first candidate has 9 bytes and is dropped, while the second has 10 and
  // stays. The results keep their own case although the measures see lower-cased text.
  auto out = select_promotion_lines({"  123456789 ", "\t1234567890\n", "Boundary Candidate",
                                     "Above Candidate", "Meaning Already Held", "Same As Line One"},
                                    existing, m);
  EXPECT_EQ(out, (std::vector<std::string>{"1234567890", "Boundary Candidate", "Same As Line One"}));
  // No existing line matches this candidate, so the search runs through all four. They arrive
  // without marks, blanks or the carriage return, and the blank line is among them as "".
  EXPECT_EQ(seen_existing, (std::vector<std::string>{"kept at the boundary", "dropped just above", "",
                                                     "same as line one"}));
  // The lexical check decides first: a line it drops is never embedded.
  EXPECT_EQ(semantic_asked, (std::vector<std::string>{"1234567890", "boundary candidate",
                                                      "meaning already held", "same as line one"}));
}

TEST(PromotionLines, DefaultMeasures) {
  struct Sim {
    const char* a;
    const char* b;
    double want;
  };
  // "a b c" and "b c d" share two of four distinct words, which gives 0.5. Case and punctuation do
  // not count, and texts without words give 0 even when both are empty.
  for (const Sim& s : {Sim{"Use Ninja builds", "use ninja, builds!", 1.0}, Sim{"alpha beta", "gamma", 0.0},
                       Sim{"a b c", "b c d", 0.5}, Sim{"", "", 0.0}, Sim{"...", "word", 0.0}})
    EXPECT_DOUBLE_EQ(memory::lexical_similarity(s.a, s.b), s.want) << s.a << " / " << s.b;

  EXPECT_LT(memory::line_quality("we talked about lunch"),
            memory::line_quality("Decision: we ship on fridays"));

  PromotionMeasures m = default_promotion_measures();
  // Replaced so that the test needs no embedding model; the other measures stay the defaults.
  m.semantic_duplicate = [](std::string_view, const std::vector<std::string>&) { return false; };
  // The second candidate differs from the held line only in case, so the lexical check drops it.
  // The other two scores are 0.025 apart, below the gap of 0.08, so both stay.
  auto out = select_promotion_lines(
      {"we talked about lunch today", "DECISION: the build uses ninja", "Decision: releases ship on fridays after review"},
      "- Decision: the build uses Ninja\n", m);
  // 0.44 for the plain line (first), 0.415 for the marked one (third).
  EXPECT_EQ(out, (std::vector<std::string>{"we talked about lunch today",
                                           "Decision: releases ship on fridays after review"}));
}

}  // namespace
}  // namespace orv::memory::search
