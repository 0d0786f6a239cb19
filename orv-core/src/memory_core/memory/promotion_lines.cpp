// Promotion line selection: filter, score, rank, cut at the score gap.
#include "memory/promotion_lines.h"

#include <algorithm>

#include "memory/line_measures.h"
#include "memory/top_k.h"
#include "util/text.h"

namespace orv::memory::search {

namespace {

// Counted in bytes after trimming, so a short line in a multi-byte script passes sooner than an
// ASCII one. Exactly 10 bytes is enough.
constexpr std::size_t kMinLineBytes = 10;
constexpr double kLexicalDuplicate = 0.6;
// The two weights add up to 1, so a quality between 0 and 1 gives a score no higher than 1. The
// score rig in the tests repeats both numbers and must change with them.
constexpr double kPositionWeight = 0.3;
constexpr double kQualityWeight = 0.7;
constexpr double kScoreFloor = 0.15;
constexpr double kGap = 0.08;

// Blank lines stay in the result as empty strings, and the case of the text is kept. The loop ends
// because next_line takes the line it returns off `rest`.
std::vector<std::string> existing_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = util::trim(util::next_line(rest));
    // "- * text" loses both marks and the blanks between them.
    while (!line.empty() && (line.front() == '-' || line.front() == '*'))
      line = util::trim(line.substr(1));
    lines.emplace_back(line);
  }
  return lines;
}

struct Scored {
  std::string text;
  double score;
};

// How many of the ranked lines to keep.
std::size_t cut_of(const std::vector<Scored>& ranked, std::size_t limit) {
  const std::size_t w = std::min(limit, ranked.size());
  if (w == 0) return 0;
  // A best line below the floor is still kept, alone, so a list with any candidate left never
  // comes back empty unless the limit is 0.
  if (ranked[0].score < kScoreFloor) return 1;
  std::size_t cut = w;
  for (std::size_t j = 0; j + 1 < w; ++j) {
    // The first drop above kGap ends the list: 0.9, 0.85, 0.5 has drops of 0.05 and 0.35, so the
    // cut is 2. Only drops inside the first w lines are looked at.
    if (ranked[j].score - ranked[j + 1].score > kGap) {
      cut = j + 1;
      break;
    }
  }
  while (cut > 0 && ranked[cut - 1].score < kScoreFloor) --cut;
  return cut == 0 ? 1 : cut;
}

}  // namespace

PromotionMeasures default_promotion_measures() {
  return PromotionMeasures{memory::lexical_similarity, memory::semantic_duplicate,
                           memory::line_quality, memory::memory_top_k()};
}

std::vector<std::string> select_promotion_lines(const std::vector<std::string>& candidates,
                                                std::string_view existing) {
  return select_promotion_lines(candidates, existing, default_promotion_measures());
}

std::vector<std::string> select_promotion_lines(const std::vector<std::string>& candidates,
                                                std::string_view existing,
                                                const PromotionMeasures& m) {
  const std::vector<std::string> held = existing_lines(existing);
  const double n = static_cast<double>(std::max<std::size_t>(candidates.size(), 1));
  std::vector<Scored> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::string_view t = util::trim(candidates[i]);
    if (t.size() < kMinLineBytes) continue;
    const std::string l = util::to_lower(t);
    bool said = std::any_of(held.begin(), held.end(), [&](const std::string& e) {
      return m.lexical_similarity(l, e) > kLexicalDuplicate;
    });
    // The lexical answer comes first, so a line it rejects never costs a call of the semantic
    // measure.
    if (said || m.semantic_duplicate(l, held)) continue;
    // i and n count the dropped candidates too, so filtering does not shift the position share.
    // The third of three gets (1 - 2/3) * 0.3 = 0.1 for its place.
    double score = (1.0 - double(i) / n) * kPositionWeight + m.line_quality(t) * kQualityWeight;
    kept.push_back({std::string(t), score});
  }
  // cut_of needs the scores in falling order; the stable sort leaves equal scores in the caller's
  // order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  const std::size_t keep = std::min(cut_of(kept, m.top_k), m.top_k);
  std::vector<std::string> out;
  out.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) out.push_back(std::move(kept[k].text));
  return out;
}

}  // namespace orv::memory::search
