// Greedy MMR over normalised scores; pair similarities are recomputed at
// every pick, which costs k × remaining × picked dot products for the small
// k of a memory search.
#include "memory/mmr_select.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "memory/score_blend.h"
#include "memory/vector_legs.h"

namespace orv::memory::search {
namespace {

// Rescales the scores to relevances from 0 to 1, takes the top score first, then repeatedly moves
// the best remaining index into `picked`. Both lists hold indices into `candidates`, whose
// elements stay in place until the end, when the chosen ones are moved out in pick order.
constexpr double kMinRange = 1e-9;

}  // namespace

std::vector<SearchCandidate> mmr_select(std::vector<SearchCandidate> candidates,
                                        const EmbeddingMap& embeddings, std::size_t k) {
  if (k == 0 || candidates.empty()) return {};
  if (candidates.size() <= k) return candidates;

  const double lambda = std::clamp(env_weight("ORV_MEMORY_MMR_LAMBDA", 0.7), 0.0, 1.0);

  double max_score = -std::numeric_limits<double>::infinity();
  double min_score = std::numeric_limits<double>::infinity();
  for (const SearchCandidate& c : candidates) {
    // A NaN score is kept out of the bounds.
    if (std::isnan(c.score)) continue;
    max_score = std::max(max_score, c.score);
    min_score = std::min(min_score, c.score);
  }
  // Equal scores give a difference of 0; the floor avoids dividing by it, and all relevances
  // become 0.
  const double range = std::max(max_score - min_score, kMinRange);
  std::vector<double> relevance(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    relevance[i] = (candidates[i].score - min_score) / range;
  }

  std::vector<std::size_t> remaining(candidates.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
  std::vector<std::size_t> picked;
  picked.reserve(k);

  // First pick: the highest raw score, the last of equal ones.
  std::size_t first = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].score >= candidates[first].score || std::isnan(candidates[first].score)) {
      first = i;
    }
  }
  picked.push_back(first);
  // Position and value still agree in `remaining`, so `first` serves as the offset.
  remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(first));

  auto embedding_of = [&](std::size_t index) -> const std::vector<float>* {
    const auto it = embeddings.find(candidates[index].chunk_id);
    return it == embeddings.end() ? nullptr : &it->second;
  };

  while (picked.size() < k && !remaining.empty()) {
    std::size_t best = 0;
    double best_mmr = -std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < remaining.size(); ++r) {
      // Starting at 0 means a negative cosine earns no bonus.
      double max_sim = 0;
      if (!embeddings.empty()) {
        if (const std::vector<float>* mine = embedding_of(remaining[r])) {
          for (const std::size_t p : picked) {
            if (const std::vector<float>* theirs = embedding_of(p)) {
              max_sim = std::max(max_sim, cosine_similarity(*mine, *theirs));
            }
          }
        }
      }
      // With lambda 0.7, relevance 0.9 and a cosine of 1, this gives 0.63 - 0.3 = 0.33.
      const double mmr = lambda * relevance[remaining[r]] - (1 - lambda) * max_sim;
      // The strict comparison keeps the earliest candidate on a tie.
      if (mmr > best_mmr) {
        best_mmr = mmr;
        best = r;
      }
    }
    picked.push_back(remaining[best]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
  }

  std::vector<SearchCandidate> out;
  out.reserve(picked.size());
  // No index is picked twice, so moving out is sound.
  for (const std::size_t p : picked) out.push_back(std::move(candidates[p]));
  return out;
}

}  // namespace orv::memory::search
