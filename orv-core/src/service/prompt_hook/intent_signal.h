// The intent signal's small companions: its types, the master switch and the
// hook's two intent switches, the workflow-phrase detector, the verb-list
// reader and the signal log. The keyword scoring itself belongs to the
// intent routing, which this build does not carry: check_intent_signal
// answers nothing.
//
// Pure and thread-safe apart from the log, which takes the core database's
// lock for its statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::intent_signal {

// One keyword match.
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
};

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

// Comma-separated verbs: trimmed, blanks dropped, ASCII lower-cased, in order.
std::vector<std::string> parse_verb_list(std::string_view text);

// INSERT of one signal_log row; the number of rows inserted.
Result<std::uint64_t> insert_signal_log(db::Database& db, std::string_view excerpt,
                                        const IntentSignal& signal, std::string_view matches_json);
// One signal_log row for a scan: the prompt's first 200 characters, the
// matches as a compact JSON array. A failure is dropped.
void log_signal(db::Database& db, std::string_view prompt, const std::vector<IntentMatch>& matches,
                const IntentSignal& signal);

// The keyword intent signal of a prompt. The intent routing that scores
// prompts is not part of this build, so this answers nothing.
std::optional<IntentSignal> check_intent_signal(db::Database& db, std::string_view prompt,
                                                std::string_view source);

}  // namespace orv::intent_signal
