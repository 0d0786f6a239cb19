// Ranking stored intent embeddings against a query vector.
#include "router_v2/semantic_matches.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "db/database.h"
#include "db/intents.h"
#include "db/rows_core.h"

namespace orv::router_v2 {
namespace {

struct PairKey {
  std::string_view server;
  std::string_view tool;
  bool operator==(const PairKey&) const = default;
};

struct PairHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.server);
    return h ^ (std::hash<std::string_view>{}(k.tool) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// One pass gives the dot product and the row's squared length.
float cosine_with_norm(std::span<const float> row, std::span<const float> query, double query_norm) {
  if (row.size() != query.size() || row.empty() || query_norm == 0.0) return 0.0f;
  double dot = 0.0, norm = 0.0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    dot += static_cast<double>(row[i]) * query[i];
    norm += static_cast<double>(row[i]) * row[i];
  }
  if (norm == 0.0) return 0.0f;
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

namespace {

// The best row per (server, tool) of a walk, in the order the pairs first
// passed the floor. Kept in a deque so the keys' views stay put.
class BestPerTool {
 public:
  BestPerTool(std::span<const float> query, float floor) : query_(query), norm_(length(query)), floor_(floor) {}

  void consider(std::string_view server, std::string_view tool, std::string_view source,
                std::span<const float> embedding) {
    const float score = cosine_with_norm(embedding, query_, norm_);
    if (!(score >= floor_)) return;
    auto it = index_.find(PairKey{server, tool});
    if (it == index_.end()) {
      kept_.push_back({std::string(server), std::string(tool), std::string(source), score});
      const SemanticMatch& m = kept_.back();
      index_.emplace(PairKey{m.server_name, m.tool_name}, kept_.size() - 1);
    } else if (score > kept_[it->second].score) {
      kept_[it->second].source_text.assign(source);
      kept_[it->second].score = score;
    }
  }

  // Highest first; ties keep the order of first passing.
  std::vector<SemanticMatch> ranked(std::size_t limit) && {
    std::vector<SemanticMatch> out(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
    std::stable_sort(out.begin(), out.end(),
                     [](const SemanticMatch& a, const SemanticMatch& b) { return a.score > b.score; });
    if (out.size() > limit) out.resize(limit);
    return out;
  }

 private:
  std::span<const float> query_;
  double norm_;
  float floor_;
  std::deque<SemanticMatch> kept_;
  std::unordered_map<PairKey, std::size_t, PairHash> index_;
};

}  // namespace

std::vector<SemanticMatch> rank_tool_matches(std::span<const db::IntentEmbedding> rows,
                                             std::span<const float> query, float floor, std::size_t limit) {
  BestPerTool best(query, floor);
  for (const db::IntentEmbedding& row : rows) best.consider(row.server_name, row.tool_name, row.source_text, row.embedding);
  return std::move(best).ranked(limit);
}

Result<std::vector<SemanticMatch>> semantic_tool_matches(db::Database& db, std::span<const float> query,
                                                         float floor, std::size_t limit) {
  // Scored as the rows are read: no row is copied unless it is the best of
  // its tool so far.
  BestPerTool best(query, floor);
  auto walked = db::scan_intent_embeddings(db, [&](const db::IntentEmbeddingView& row) {
    best.consider(row.server_name, row.tool_name, row.source_text, row.embedding);
  });
  if (!walked) return fail(std::move(walked).error());
  return std::move(best).ranked(limit);
}

}  // namespace orv::router_v2
