// check_intent_signal: one prompt scored against the stored intent mappings,
// the semantic floor when no keyword is strong, the workflow gate and the
// auto-route decision, with its signal_log row.
#include "intent_signal/intent_signal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "db/database.h"
#include "memory/embeddings.h"
#include "router_v2/semantic_matches.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::intent_signal {
namespace {

// Matches of this tool get special treatment in the auto-route decision: they cannot carry it
// alone, and their priority does not count.
constexpr std::string_view kSkillLoader = "qc_load_skill";

std::string offer_text(const GraphOffer& offer) { return offer.kind + ":" + offer.phrase; }

// Counts separators plus one: "check status please" has two spaces, so three words.
std::size_t word_count(std::string_view text) {
  // The window is already single-spaced words.
  if (text.empty()) return 0;
  return static_cast<std::size_t>(std::ranges::count(text, ' ')) + 1;
}

// The semantic candidates of the window as matches, best first; nothing
// when the embedding, the read or the floor leaves none.
std::vector<IntentMatch> semantic_floor_matches(db::Database& db, const std::string& window,
                                                const Embedder& embed) {
  const std::size_t words = word_count(window);
  // Checked before embedding, so a one-word window never costs a model call.
  if (words < 2 || !embed) return {};
  auto vector = embed(window);
  // An empty vector would score every row 0 and so pass a floor of 0.
  if (!vector || vector->empty()) return {};
  auto found = router_v2::semantic_tool_matches(db, *vector, semantic_floor(), kSemanticLimit);
  // A failed read looks the same to the caller as no candidate; the keyword result then stands.
  if (!found) return {};
  std::vector<IntentMatch> matches;
  // Priority 0 marks a match as semantic. The word count is the window's, not that of the stored
  // text.
  for (const router_v2::SemanticMatch& m : *found)
    matches.push_back(IntentMatch{m.source_text, m.server_name, m.tool_name,
                                  semantic_confidence(m.score), words, 0});
  return matches;
}

std::int32_t highest(const std::vector<IntentMatch>& matches) {
  std::int32_t best = 0;
  for (const IntentMatch& m : matches) best = std::max(best, m.confidence);
  return best;
}

// Writes the row before deciding what to return, so a prompt that stays silent is logged too:
// "check status please" with a best score of 30 leaves a row and yields nothing.
std::optional<IntentSignal> logged(db::Database& db, std::string_view prompt,
                                   IntentSignal signal) {
  log_signal(db, prompt, signal.matches, signal);
  if (signal.fire_signal || signal.graph_offer) return signal;
  return std::nullopt;
}

}  // namespace

std::optional<IntentSignal> check_intent_signal(db::Database& db, std::string_view prompt,
                                                std::string_view source) {
  // Wrapped in a lambda so that the embedding is made only if the semantic floor is reached.
  return check_intent_signal(db, prompt, source, [](std::string_view text) {
    return memory::embeddings::embed_single(text);
  });
}

std::optional<IntentSignal> check_intent_signal(db::Database& db, std::string_view prompt,
                                                std::string_view source, const Embedder& embed) {
  if (!is_enabled()) return std::nullopt;

  IntentSignal signal;
  signal.source = std::string(source);

  // The gateway's prompts are its own surfaces: only a workflow is offered.
  if (util::ascii_iequals(source, "gateway")) {
    // This path returns without touching the mappings or the log, and keeps the raw prompt, line
    // breaks included, as its window.
    const auto offer = graph_offer(prompt);
    if (!offer) return std::nullopt;
    signal.scan_window = std::string(prompt);
    signal.graph_offer = offer_text(*offer);
    return signal;
  }

  signal.scan_window = extract_scan_window(prompt);
  // Returns before any logging, as do the disabled and failed-lookup cases.
  if (signal.scan_window.empty()) return std::nullopt;
  // Refers into `signal`, so it must not be used once `signal` has been moved into `logged`.
  const std::string& window = signal.scan_window;

  const std::vector<std::string> candidates = keyword_candidates(window);
  auto rows = match_intent_keywords(db, candidates);
  if (!rows) {
    if (env::is_set("DEBUG"))
      std::fprintf(stderr, "%s\n",
                   fmt::format("[intent-signal] query failed: {}", rows.error().chain()).c_str());
    return std::nullopt;
  }
  for (const KeywordRow& row : *rows) signal.matches.push_back(score_keyword(row, window));
  // Longer keywords win ties in confidence: of two matches at 100, four words go before three.
  // Full ties keep the order of the rows.
  std::ranges::stable_sort(signal.matches, [](const IntentMatch& a, const IntentMatch& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.word_count > b.word_count;
  });
  signal.max_confidence = highest(signal.matches);
  // Provisional: the block below clears it when the best match is under the fire floor and no
  // semantic match replaces it.
  signal.fire_signal = !signal.matches.empty();

  if (signal.matches.empty() || signal.max_confidence < kFireFloor) {
    std::vector<IntentMatch> semantic = semantic_floor_matches(db, window, embed);
    if (!semantic.empty()) {
      // The weak keyword matches give way to the semantic ones entirely.
      signal.matches = std::move(semantic);
      // Has to be recomputed, as the old maximum belonged to the matches just replaced.
      signal.max_confidence = highest(signal.matches);
      signal.fire_signal = true;
      // Semantic matches never auto-route, however high they score; returning here skips the
      // decision below.
      signal.auto_route_eligible = false;
      if (const auto offer = graph_offer(window)) signal.graph_offer = offer_text(*offer);
      return logged(db, prompt, std::move(signal));
    }
    signal.fire_signal = false;
  }

  // Looked up even when nothing matched, because an offer alone is enough for `logged` to return
  // the signal.
  const std::optional<GraphOffer> offer = graph_offer(prompt);
  bool eligible = false;
  const bool strong_enough = signal.fire_signal && signal.max_confidence >= kAutoRouteFloor;
  // True for an empty list as well, which changes nothing: without matches `strong_enough` is
  // already false.
  const bool only_skills = std::ranges::all_of(
      signal.matches, [](const IntentMatch& m) { return m.tool_name == kSkillLoader; });
  if (strong_enough && !only_skills) {
    // Any match may supply the priority, not just the top one.
    const bool high_priority = std::ranges::any_of(signal.matches, [](const IntentMatch& m) {
      return m.priority >= kHighPriority && m.tool_name != kSkillLoader;
    });
    // One of three reasons is enough. At 75 with normal priority, "weather report for berlin"
    // fails all three, while "show weather report now" passes through its verb.
    const bool allowed = signal.max_confidence >= kStrongMatch || high_priority ||
                         is_actionable(window, prompt, action_verbs());
    if (allowed) {
      // A workflow phrase overrides all of the above. The notice is printed only when the prompt
      // would otherwise have been auto-routed.
      if (!offer) {
        eligible = true;
      } else {
        std::fprintf(stderr, "%s\n",
                     fmt::format("[graph-gate] held auto-route \u2014 the prompt says {} ({}), "
                                 "which describes multi-step work a single tool call cannot be",
                                 util::quoted(offer->phrase), offer->kind)
                         .c_str());
      }
    }
  }
  signal.auto_route_eligible = eligible;
  // `eligible` is set only when there is no offer, so a signal never carries both.
  if (offer && !eligible) signal.graph_offer = offer_text(*offer);
  return logged(db, prompt, std::move(signal));
}

}  // namespace orv::intent_signal
