// Ranking stored intent embeddings against a query vector.
#include "router_v2/semantic_matches.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "db/database.h"
#include "db/rows_core.h"

namespace orv::router_v2 {
namespace {

// Holds views into the strings of a row, so the rows must outlive each key. In rank_tool_matches
// the index is local and the caller keeps the rows.
struct PairKey {
  std::string_view server;
  std::string_view tool;
  bool operator==(const PairKey&) const = default;
};

struct PairHash {
  // Mixing in shifted copies of the first hash makes the order of the two names matter. Collisions
  // are settled by operator==.
  std::size_t operator()(const PairKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.server);
    return h ^ (std::hash<std::string_view>{}(k.tool) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// One pass gives the dot product and the row's squared length.
float cosine_with_norm(std::span<const float> row, std::span<const float> query, double query_norm) {
  // Rows that cannot be compared score 0 and avoid a division by zero. With a floor of 0 or less
  // they still enter the ranking.
  if (row.size() != query.size() || row.empty() || query_norm == 0.0) return 0.0f;
  double dot = 0.0, norm = 0.0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    dot += static_cast<double>(row[i]) * query[i];
    norm += static_cast<double>(row[i]) * row[i];
  }
  if (norm == 0.0) return 0.0f;
  // Example: row (3, 4) and query (1, 0) give dot 3 and norm 25, so the score is 3 / (5 * 1) =
  // 0.6.
  return static_cast<float>(dot / (std::sqrt(norm) * query_norm));
}

double length(std::span<const float> v) {
  double sum = 0.0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

}  // namespace

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  return cosine_with_norm(a, b, length(b));
}

std::vector<SemanticMatch> rank_tool_matches(std::span<const db::IntentEmbedding> rows,
                                             std::span<const float> query, float floor, std::size_t limit) {
  const double query_norm = length(query);
  // Index into `best` per pair; `best` keeps the order in which pairs first
  // passed the floor, which the stable sort turns into load order on ties.
  std::unordered_map<PairKey, std::size_t, PairHash> index;
  struct Kept {
    const db::IntentEmbedding* row;
    float score;
  };
  std::vector<Kept> best;
  for (const db::IntentEmbedding& row : rows) {
    const float score = cosine_with_norm(row.embedding, query, query_norm);
    // Written as a negation so that a NaN score is dropped too.
    if (!(score >= floor)) continue;
    // best.size() is the slot the push below will fill. For a known pair try_emplace changes
    // nothing and returns the stored slot.
    auto [it, fresh] = index.try_emplace(PairKey{row.server_name, row.tool_name}, best.size());
    if (fresh) {
      best.push_back({&row, score});
    } else if (score > best[it->second].score) {
      // Replaces the row in place, so the pair keeps its position. An equal score keeps the
      // earlier row.
      best[it->second] = {&row, score};
    }
  }
  // Sorting moves the entries, so the slots held in `index` must not be used after this.
  std::stable_sort(best.begin(), best.end(), [](const Kept& a, const Kept& b) { return a.score > b.score; });
  if (best.size() > limit) best.resize(limit);
  std::vector<SemanticMatch> out;
  out.reserve(best.size());
  for (const Kept& k : best) out.push_back({k.row->server_name, k.row->tool_name, k.row->source_text, k.score});
  return out;
}

Result<std::vector<SemanticMatch>> semantic_tool_matches(db::Database& db, std::span<const float> query,
                                                         float floor, std::size_t limit) {
  auto rows = db.load_intent_embeddings();
  if (!rows) return fail(std::move(rows).error());
  return rank_tool_matches(*rows, query, floor, limit);
}

}  // namespace orv::router_v2
