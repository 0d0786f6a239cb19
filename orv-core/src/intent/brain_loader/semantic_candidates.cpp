// The semantic pass of routing: the sentence embedded once with the shared
// default model, every stored intent embedding scored against it in one walk.
#include "brain_loader/semantic_candidates.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "db/database.h"
#include "db/intents.h"
#include "memory/embeddings.h"
#include "project/output.h"

namespace orv::brain_loader {
namespace {

// Below this a stored text is too far from the sentence to be a candidate.
constexpr double kSimilarityFloor = 0.3;

// Gathers candidates row by row; one entry per server and tool, merged in
// place.
class CandidateList {
 public:
  // Keeps only a view of the sentence vector, which must outlive the list.
  explicit CandidateList(std::span<const float> sentence) : sentence_(sentence) {}

  void add(std::string_view server, std::string_view tool, std::string_view source,
           std::span<const float> embedding) {
    const auto similarity = clamped_cosine(sentence_, embedding);
    // The floor is tested in double, before narrowing. As a float, 0.3 becomes about 0.30000001,
    // which would pass a strict comparison with the double 0.3.
    if (!similarity || !(*similarity > kSimilarityFloor)) return;
    const float score = static_cast<float>(*similarity);
    auto key = std::pair{std::string(server), std::string(tool)};
    if (auto found = index_.find(key); found != index_.end()) {
      IntentMatch& held = matches_[found->second];
      // Strictly greater, so on a tie the earlier source text stays. The entry keeps its position,
      // which keeps the indexes valid and the order of equal scores by creation.
      if (score > held.confidence) {
        held.confidence = score;
        held.keyword = std::string(source);
      }
      return;
    }
    // The size before the push is the position the new entry will get. The key is moved away here,
    // so the names below are copied from the parameters again.
    index_.emplace(std::move(key), matches_.size());
    IntentMatch match;
    match.server_name = std::string(server);
    match.tool_name = std::string(tool);
    match.keyword = std::string(source);
    match.execution_phase = 0;
    match.confidence = score;
    matches_.push_back(std::move(match));
  }

  // Callable only on an expiring list: sorting makes the positions in the index stale, so no row
  // may be added afterwards.
  std::vector<IntentMatch> take() && {
    std::stable_sort(
        matches_.begin(), matches_.end(),
        [](const IntentMatch& a, const IntentMatch& b) { return a.confidence > b.confidence; });
    return std::move(matches_);
  }

 private:
  std::span<const float> sentence_;
  std::vector<IntentMatch> matches_;
  // Maps server and tool to a position in the vector rather than a pointer, since growth may move
  // the entries.
  std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

}  // namespace

std::optional<double> clamped_cosine(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  double dot = 0.0;
  double norm_a = 0.0;
  double norm_b = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    dot += x * y;
    norm_a += x * x;
    norm_b += y * y;
  }
  const double norms = std::sqrt(norm_a) * std::sqrt(norm_b);
  // A zero vector would divide by zero, and a NaN component makes the product NaN.
  if (!(norms != 0.0) || std::isnan(norms)) return std::nullopt;
  const double similarity = dot / norms;
  // An infinite component passes the check above but ends as NaN here. Clamping would not remove
  // it, as every comparison with NaN is false.
  if (std::isnan(similarity)) return std::nullopt;
  // Opposite directions become 0, and rounding slightly above 1 is cut back to 1.
  return std::clamp(similarity, 0.0, 1.0);
}

std::vector<IntentMatch> rank_semantic_rows(std::span<const float> sentence,
                                            const std::vector<db::IntentEmbedding>& rows) {
  CandidateList list(sentence);
  for (const auto& row : rows)
    list.add(row.server_name, row.tool_name, row.source_text, row.embedding);
  return std::move(list).take();
}

// Embeds first, so a model failure is returned before the database is read. Rows are then scored
// as they are walked, without collecting them all.
Result<std::vector<IntentMatch>> BrainLoader::semantic_intent_candidates(std::string_view query) {
  auto sentence = memory::embeddings::embed_single(query);
  if (!sentence) return std::unexpected(std::move(sentence.error()));
  CandidateList list(*sentence);
  if (auto walked = db::scan_intent_embeddings(*db_,
                                               [&](const db::IntentEmbeddingView& row) {
                                                 list.add(row.server_name, row.tool_name,
                                                          row.source_text, row.embedding);
                                               });
      !walked)
    return std::unexpected(walked.error().context("Failed to get intent embeddings"));
  auto matches = std::move(list).take();
  // Counts merged entries, not rows: two passing rows of one tool count once.
  if (debug_enabled())
    project::print_error_text(fmt::format(
        "🧠 [Embedding] {} candidates above threshold for \"{}\"\n", matches.size(), query));
  return matches;
}

}  // namespace orv::brain_loader
