// The keyword intent signal of a prompt: whether a stored intent mapping fits
// the prompt well enough to be shown as a hint (the signal fires) or run
// without asking (auto-route eligible), with a semantic floor over the stored
// intent embeddings when no keyword is strong. Beside it its companions: the
// switches, the scan window, the candidates and their lookup, the scores,
// the workflow-phrase detector, the verb list and the signal log.
//
// Pure and thread-safe apart from the database reads and the log, each of
// which takes the core database's lock for its own statement only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::intent_signal {

// Thresholds on the 0..100 confidence scale.
inline constexpr std::int32_t kFireFloor = 50;       // 49 or less never fires
inline constexpr std::int32_t kAutoRouteFloor = 75;  // lowest auto-route confidence
inline constexpr std::int32_t kStrongMatch = 95;     // eligible without a verb
inline constexpr std::int32_t kHighPriority = 80;    // a mapping priority this high
// The similarity the semantic floor uses when ORV_INTENT_SEMANTIC_FLOOR is
// unset or malformed.
inline constexpr float kDefaultSemanticFloor = 0.55f;
// Caps of one scan.
inline constexpr std::size_t kMaxWindowWords = 50;
inline constexpr std::size_t kMaxCandidates = 50;
inline constexpr std::size_t kSemanticLimit = 3;

// The band a confidence falls in: below 50 silent, 50 to 74 advisory, 75 and
// above auto-route.
enum class Band { Silent, Advisory, AutoRoute };
Band band(std::int32_t confidence);
// "silent", "advisory" or "auto-route".
std::string_view band_name(Band band);

// One match of a prompt: a keyword mapping, or a stored intent embedding
// close enough to the scan window (then `keyword` is its source text and
// `priority` is 0).
struct IntentMatch {
  std::string keyword;
  std::string server_name;
  std::string tool_name;
  std::int32_t confidence = 0;  // 0 to 100
  std::uint64_t word_count = 0;
  std::int32_t priority = 0;

  // {"keyword":…,"server_name":…,"tool_name":…,"confidence":…,
  // "word_count":…,"priority":…}, compact, keys in that order.
  std::string to_json() const;
  friend bool operator==(const IntentMatch&, const IntentMatch&) = default;
};

struct IntentSignal {
  std::vector<IntentMatch> matches;
  std::int32_t max_confidence = 0;
  bool fire_signal = false;
  bool auto_route_eligible = false;
  // "<kind>:<phrase>" when the prompt describes multi-step work.
  std::optional<std::string> graph_offer;
  // The scanned text; key of the scan's signal_log row.
  std::string scan_window;
  std::string source;

  // {"matches":[…],"max_confidence":…,"fire_signal":…,"auto_route_eligible":…,
  // "graph_offer":…|null,"scan_window":…,"source":…}, keys in that order;
  // `indent` as nlohmann's dump (-1 compact, 2 for two-space lines).
  std::string to_json(int indent = -1) const;
  friend bool operator==(const IntentSignal&, const IntentSignal&) = default;
};
using SignalMatch = IntentMatch;

// ORV_INTENT_SIGNAL_ENABLED, read at each call: off only for "0" or
// "false" (any case).
bool is_enabled();
// ORV_INTENT_AUTO_ROUTE, read at each call: off only for "0" or "false"
// (any case).
bool auto_route_enabled();
// ORV_INTENT_SIGNAL_TIMEOUT_MS, read at each call: decimal milliseconds with
// an optional "+"; anything else gives 5000.
std::uint64_t timeout_ms();

struct GraphOffer {
  std::string phrase;  // the table's phrase, trimmed
  std::string kind;    // "schedule" or "workflow"
  friend bool operator==(const GraphOffer&, const GraphOffer&) = default;
};
// The prompt describes scheduled or multi-step work.
std::optional<GraphOffer> graph_offer(std::string_view prompt);

// The user's words of a prompt: past "User's new message:", inside a channel
// envelope's <untrusted_channel_message …>…</untrusted_channel_message>,
// before the first code fence, the first non-blank line, its first 50 words
// joined by single spaces. Possibly empty.
std::string extract_scan_window(std::string_view prompt);

// The texts looked up for a window: the whole window (two words or more),
// then its runs of 4, 3, 2 and 1 words left to right, duplicates dropped,
// the first 50 only.
std::vector<std::string> keyword_candidates(std::string_view window);

// One intent mapping whose keyword equals a candidate.
struct KeywordRow {
  std::string keyword;
  std::string server_name;
  std::string tool_name;      // "" when the stored tool is NULL
  std::int32_t priority = 1;  // 1 when NULL
  friend bool operator==(const KeywordRow&, const KeywordRow&) = default;
};
// The mappings whose keyword equals one of `candidates` (case-sensitive), of
// servers that are active or have no row (no such filter without an
// mcp_servers table), in the statement's row order. One statement under one
// hold of the lock; a row that cannot be read is skipped.
Result<std::vector<KeywordRow>> match_intent_keywords(db::Database& db,
                                                      std::span<const std::string> candidates);

// The match a keyword row makes against the window: base score by the
// keyword's word count (4+: 95, 3: 90, 2: 75, 1: 30 for a generic word else
// 60), a coverage bonus for windows of 10 words or fewer (+40 above 0.8,
// +20 above 0.5), 100 for a keyword equal to the window, capped at 100.
IntentMatch score_keyword(const KeywordRow& row, std::string_view window);
// Whether a one-word keyword is one of the generic single words.
bool is_generic_word(std::string_view word);

// ORV_INTENT_SEMANTIC_FLOOR, read at each call: a number within 0..1, else
// 0.55.
float semantic_floor();
// The confidence of a semantic candidate: (score - 0.45) * 60 + 50 in
// single precision, clamped to 50..74, truncated.
std::int32_t semantic_confidence(float score);

// The action verbs: the 58 defaults when ORV_INTENT_VERB_LIST is unset, an
// empty list when it is blank, else parse_verb_list of it.
std::vector<std::string> action_verbs();
// The 58 default verbs, in their order.
std::span<const std::string_view> default_action_verbs();
// A prompt is actionable when `verbs` is empty, when a word of the window
// (stripped of leading and trailing characters that are neither letters nor
// digits) equals a verb exactly, or when the prompt starts with "/" after
// its leading white space.
bool is_actionable(std::string_view window, std::string_view prompt,
                   std::span<const std::string> verbs);

// Comma-separated verbs: trimmed, blanks dropped, ASCII lower-cased, in order.
std::vector<std::string> parse_verb_list(std::string_view text);

// INSERT of one signal_log row; the number of rows inserted.
Result<std::uint64_t> insert_signal_log(db::Database& db, std::string_view excerpt,
                                        const IntentSignal& signal, std::string_view matches_json);
// One signal_log row for a scan: the prompt's first 200 characters, the
// matches as a compact JSON array. A failure is dropped.
void log_signal(db::Database& db, std::string_view prompt, const std::vector<IntentMatch>& matches,
                const IntentSignal& signal);

// The vector of a scan window for the semantic floor (the default embedding
// model in production).
using Embedder = std::function<Result<std::vector<float>>(std::string_view text)>;

// The keyword intent signal of a prompt, from `source` (kept as given; a
// "gateway" source, in any case, only runs the workflow-phrase detector).
// Absent when the lane is off, the window is empty, the keyword lookup
// fails, or the prompt neither fires nor describes multi-step work. Every
// scan that reaches a decision leaves one signal_log row. Never fails;
// blocks the caller for its statements and, for weak keyword matches, one
// embedding of the window.
std::optional<IntentSignal> check_intent_signal(db::Database& db, std::string_view prompt,
                                                std::string_view source);
// The same with the window's embedding from `embed`.
std::optional<IntentSignal> check_intent_signal(db::Database& db, std::string_view prompt,
                                                std::string_view source, const Embedder& embed);

}  // namespace orv::intent_signal
