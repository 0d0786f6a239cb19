// Reciprocal-rank fusion of the two leg lists and the shared score factors.
#include "memory/score_blend.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "memory/category_score.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::search {
namespace {

// Ranks count from 1 and the fusion constant is 60, so position i adds
// weight / (61 + i).
constexpr double kRankOffset = 61.0;
// Large beside the rank terms: a chunk first in both lists earns 0.6/61 + 0.25/61, about 0.0139,
// at the default weights. Being found by both lists therefore counts for more than the ranks
// themselves.
constexpr double kBothListsBonus = 0.02;

// A whole decimal number: optional sign, digits, fraction, exponent.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars does not take a leading "+", so it is removed here. The check after it refuses
  // "+-5", which would otherwise be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything left over makes the text invalid, so "0.5x" is refused instead of read as 0.5.
  // from_chars does accept "inf" and "nan", which is why callers also test isfinite.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first value present wins. As the vector list is fused first, its value stands and the
// keyword list only fills gaps.
void fill_absent(std::optional<std::string>& target, const std::optional<std::string>& value) {
  if (!target && value) target = value;
}

}  // namespace

double env_weight(std::string_view name, double fallback) {
  const auto value = env::get(name);
  if (!value) return fallback;
  const auto parsed = parse_decimal(*value);
  if (!parsed || !std::isfinite(*parsed) || *parsed < 0) return fallback;
  return *parsed;
}

double env_unit_interval(std::string_view name, double fallback) {
  const auto value = env::get(name);
  if (!value) return fallback;
  const auto parsed = parse_decimal(util::trim(*value));
  if (!parsed || !std::isfinite(*parsed) || *parsed < 0 || *parsed > 1) return fallback;
  return *parsed;
}

double recency_factor(double days) {
  // NaN fails all the comparisons below and would end up at 0.25, as would infinity; an age that
  // makes no sense is to earn no recency at all.
  if (!std::isfinite(days) || days < 0) return 0;
  if (days <= 1) return 1.0;
  if (days <= 7) return 0.85;
  if (days <= 30) return 0.65;
  if (days <= 90) return 0.45;
  return 0.25;
}

SearchCandidate build_candidate(const std::string& chunk_id, const FusedEntry& entry,
                                double w_recency, double w_category, bool explain) {
  const double recency = recency_factor(entry.recency_days);
  const double category = category_score(entry.path, entry.text);
  const double bonus = entry.in_vector && entry.in_keyword ? kBothListsBonus : 0.0;
  SearchCandidate c;
  c.chunk_id = chunk_id;
  c.path = entry.path;
  c.text = entry.text;
  // The weights scale the rank score, while the bonus is added outside the product. With rrf
  // 0.0139, recency 1.0 at weight 0.1 and category 0, the score is 0.0139 × 1.1 + 0.02, about
  // 0.0353.
  c.score = entry.rrf * (1 + recency * w_recency + category * w_category) + bonus;
  c.raw_vector_sim = entry.vector_similarity;
  c.chunk_tag = entry.chunk_tag;
  c.chunk_scope = entry.scope;
  c.chunk_project = entry.project_id;
  c.created_at = entry.created_at;
  c.pinned = entry.pinned;
  c.recency_days = entry.recency_days;
  if (explain) {
    ScoreBreakdown b;
    b.cosine = entry.vector_similarity;
    b.rrf_base = entry.rrf;
    // Stored as the amount added to the score, not as the bare factor, so rrf_base, recency,
    // category and signal_bonus add up to final_score, apart from rounding.
    b.recency = entry.rrf * recency * w_recency;
    b.category = entry.rrf * category * w_category;
    b.signal_bonus = bonus;
    b.scope_boost = 1.0;
    b.final_score = c.score;
    c.score_breakdown = std::move(b);
  }
  return c;
}

std::vector<SearchCandidate> blend_scores(std::vector<LegHit> vector_hits,
                                          std::vector<LegHit> keyword_hits, bool explain) {
  const double w_vector = env_weight("ORV_MEMORY_W_VECTOR", 0.6);
  const double w_fts = env_weight("ORV_MEMORY_W_FTS", 0.25);
  const double w_recency = env_weight("ORV_MEMORY_W_RECENCY", 0.1);
  const double w_category = env_weight("ORV_MEMORY_W_CATEGORY", 0.05);

  // Entries kept in first-seen order so that the output does not depend on
  // a hash order.
  std::vector<std::pair<std::string, FusedEntry>> entries;
  // Maps a chunk id to its position in `entries`. Positions stay valid when the vector grows;
  // pointers or references would not.
  std::unordered_map<std::string, std::size_t> index;

  auto fuse = [&](std::vector<LegHit>& hits, double weight, bool vector_list) {
    for (std::size_t i = 0; i < hits.size(); ++i) {
      LegHit& hit = hits[i];
      // entries.size() is read before anything is appended, so for a new id it is the very slot
      // that emplace_back fills below. For a known id the stored position is left alone.
      auto [it, inserted] = index.try_emplace(hit.chunk_id, entries.size());
      if (inserted) {
        FusedEntry fresh;
        fresh.path = std::move(hit.path);
        fresh.text = std::move(hit.text);
        // Must be set from the hit: the default of 0 would win the minimum taken below and make
        // the chunk look brand new.
        fresh.recency_days = hit.recency_days;
        entries.emplace_back(hit.chunk_id, std::move(fresh));
      }
      // Taken only after the possible emplace_back, which can move the entries in memory.
      FusedEntry& e = entries[it->second].second;
      e.rrf += weight / (kRankOffset + static_cast<double>(i));
      if (hit.recency_days < e.recency_days) e.recency_days = hit.recency_days;
      if (vector_list) {
        e.in_vector = true;
        const double sim = hit.similarity;
        // A comparison with NaN is false, so a NaN stored first would block later numbers without
        // the middle test. In turn, a NaN never replaces a number.
        if (!e.vector_similarity || (std::isnan(*e.vector_similarity) && !std::isnan(sim)) ||
            sim > *e.vector_similarity) {
          e.vector_similarity = sim;
        }
      } else {
        e.in_keyword = true;
      }
      fill_absent(e.scope, hit.scope);
      fill_absent(e.chunk_tag, hit.chunk_tag);
      fill_absent(e.created_at, hit.created_at);
      fill_absent(e.project_id, hit.project_id);
      if (hit.pinned) e.pinned = true;
    }
  };
  // The order matters: for a chunk in both lists, the path and text come from the vector hit, and
  // the output begins with the vector list's chunks.
  fuse(vector_hits, w_vector, true);
  fuse(keyword_hits, w_fts, false);

  std::vector<SearchCandidate> candidates;
  candidates.reserve(entries.size());
  for (const auto& [chunk_id, entry] : entries) {
    candidates.push_back(build_candidate(chunk_id, entry, w_recency, w_category, explain));
  }
  return candidates;
}

double trust_multiplier(const std::optional<std::string>& scope) {
  if (!scope) return 1.0;
  // The clamp keeps the factors below within 0 to 1 even when the setting is larger. At the
  // default 0.15 they are 0.85 for imports, 0.8875 for documents and 0.925 for captures. The colon
  // is part of the match, so a bare "import" keeps 1.0.
  const double w = std::clamp(env_weight("ORV_MEMORY_W_TRUST", 0.15), 0.0, 1.0);
  if (scope->starts_with("import:")) return 1 - w;
  if (scope->starts_with("doc:")) return 1 - 0.75 * w;
  if (scope->starts_with("capture:")) return 1 - 0.5 * w;
  return 1.0;
}

double superseded_multiplier() { return env_unit_interval("ORV_MEMORY_SUPERSEDED", 0.5); }

double tag_bias(const std::optional<std::string>& chunk_tag) {
  if (!chunk_tag) return 0;
  if (const auto value = env::get("ORV_MEMORY_TAG_BIAS_" + *chunk_tag)) {
    const auto parsed = parse_decimal(*value);
    // A valid setting wins even when it is 0, which switches the bonus off, and it also works for
    // tags missing from the table. An unreadable or out-of-range one falls through to the built-in
    // value, where tags match by exact case.
    if (parsed && std::isfinite(*parsed) && *parsed >= 0 && *parsed <= 1) return *parsed;
  }
  static constexpr std::array<std::pair<std::string_view, double>, 10> kBuiltIn = {{
      {"IDENTITY", 0.06}, {"DECISION", 0.06}, {"GOTCHA", 0.06}, {"PREF", 0.05},
      {"PATTERN", 0.05},  {"METRIC", 0.03},   {"DEAD_END", 0.03}, {"ISSUE", 0.02},
      {"EXAMPLE", 0.02},  {"DEPENDENCY", 0.02},
  }};
  for (const auto& [tag, bias] : kBuiltIn) {
    if (*chunk_tag == tag) return bias;
  }
  return 0;
}

}  // namespace orv::memory::search
