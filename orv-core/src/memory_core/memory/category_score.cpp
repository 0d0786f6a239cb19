// Marker tests on the lower-cased path and text, and the status age bands.
#include "memory/category_score.h"

#include <algorithm>
#include <array>

#include "memory/chunker.h"
#include "memory/score_blend.h"

namespace orv::memory::search {
namespace {

// Markers here and below must be written in lower case, since they are searched for in lower-cased
// text; one with a capital would never match.
constexpr std::array<std::string_view, 2> kCuratedPaths = {"memory/", "/memory.md"};
constexpr std::string_view kWorkspacePath = ".orv/workspace";
constexpr std::array<std::string_view, 8> kFactKinds = {
    "decision:", "preference:", "principle:", "never:",
    "always:",   "important:",  "pattern:",   "architecture:"};
constexpr std::array<std::string_view, 4> kHeartbeatTexts = {"[heartbeat", "heartbeat #",
                                                             "heartbeat report", "lens: "};

// Changes A to Z only and does not depend on the locale; the bytes of non-ASCII characters pass
// through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool contains_any(const std::string& haystack, const std::array<std::string_view, N>& needles) {
  return std::ranges::any_of(
      needles, [&](std::string_view n) { return haystack.find(n) != std::string::npos; });
}

}  // namespace

double category_score(std::string_view path, std::string_view text) {
  const std::string lower_path = ascii_lower(path);
  const std::string lower_text = ascii_lower(text);
  double score = contains_any(lower_path, kCuratedPaths) ? 0.7 : 0.35;
  // Several markers in one text still add 0.2 once.
  if (contains_any(lower_text, kFactKinds)) score += 0.2;
  if (lower_path.find(kWorkspacePath) != std::string::npos) score += 0.1;
  const double heartbeat_weight = env_weight("ORV_MEMORY_W_HEARTBEAT", 0.3);
  // Applied after the bonuses, so it scales them too: a decision in a heartbeat under "memory/"
  // scores (0.7 + 0.2) * 0.3 = 0.27.
  if (contains_any(lower_text, kHeartbeatTexts)) score *= heartbeat_weight;
  // Needed because the weight may exceed 1: with a weight of 5, 0.7 becomes 3.5 and is cut to 1.0.
  return std::clamp(score, 0.0, 1.0);
}

double status_age_multiplier(const std::optional<std::string>& chunk_tag, double age_days) {
  // Leaves before any band variable is read, so the overrides have no effect on other tags or on
  // untagged chunks.
  if (!chunk_tag || chunker::tag_class(*chunk_tag) != chunker::TagClass::WorkLog) return 1.0;
  // Every comparison with a NaN age is false, so it falls in the last band.
  if (age_days <= 7) return env_unit_interval("ORV_MEMORY_STATUS_AGE_7D", 1.0);
  // Upper bounds are inclusive: day 30 still gets 0.9 by default, day 30.5 gets 0.75.
  if (age_days <= 30) return env_unit_interval("ORV_MEMORY_STATUS_AGE_30D", 0.9);
  if (age_days <= 90) return env_unit_interval("ORV_MEMORY_STATUS_AGE_90D", 0.75);
  return env_unit_interval("ORV_MEMORY_STATUS_AGE_OLD", 0.6);
}

}  // namespace orv::memory::search
