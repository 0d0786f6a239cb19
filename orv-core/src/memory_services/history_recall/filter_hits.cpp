// Keeping the recalled memories that bear on the question.
#include "history_recall/filter_hits.h"

#include "util/text.h"

namespace orv::history_recall {

std::vector<std::size_t> filter_hits(std::span<const std::string> terms,
                                     std::span<const HitView> hits, std::size_t limit) {
  constexpr double kSimilar = 0.5;
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < hits.size() && used.size() < limit; ++i) {
    const std::string lowered = util::to_lower(hits[i].text);
    std::size_t matched = 0;
    for (const std::string& term : terms) {
      if (!term.empty() && lowered.find(term) != std::string::npos) ++matched;
    }
    if (matched > 0 || (hits[i].similarity && *hits[i].similarity >= kSimilar)) used.push_back(i);
  }
  return used;
}

}  // namespace orv::history_recall
