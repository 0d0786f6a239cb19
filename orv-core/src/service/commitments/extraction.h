// The extraction call of the commitments lane: the fixed system prompt and
// the per-message user text, the two-stage call (the structured
// "commitment_extract" lane, then a plain completion whose JSON object is
// salvaged), and the reading of the answer into commitments and close
// statements. Thread-safe; extract() blocks for the LLM call.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::commitments {

// One promise read from one message.
struct ExtractedCommitment {
  std::string what;       // trimmed, never empty
  std::string party;      // the other person, may be empty
  std::string direction;  // "i_owe" or "owed_to_me"
  std::string due_text;
  std::string due_at;  // as the model wrote it
  std::string due_precision;  // "date", "datetime" or "none"
  double confidence = 0.6;

  // Nothing when the element has no usable "what"; alternative key names
  // and defaults fill the rest.
  static std::optional<ExtractedCommitment> from_value(const nlohmann::json& element);

  friend bool operator==(const ExtractedCommitment&, const ExtractedCommitment&) = default;
};

// A statement that an earlier promise was kept.
struct Close {
  std::string matches;  // trimmed, never empty
  std::string evidence;
  double confidence = 0;
  friend bool operator==(const Close&, const Close&) = default;
};

// Diagnostic forms: Commitment { what: "...", ... } and Close { ... }.
std::ostream& operator<<(std::ostream& out, const ExtractedCommitment& c);
std::ostream& operator<<(std::ostream& out, const Close& c);

// One "closes" element: nothing when "matches" is not a text or is blank;
// a missing or non-text evidence is empty, a non-number confidence 0.
std::optional<Close> parse_close(const nlohmann::json& element);

// The eleven-line system prompt, the same for every call.
std::string_view system_prompt();

// The user text for one raw message: the now line, the speaker (trimmed
// name, or "the speaker"), and the cleaned message between triple quotes.
std::string build_user_prompt(std::string_view message, user_time::UtcDateTime now,
                              const user_time::UserZone& zone,
                              std::optional<std::string_view> speaker);

// The model's answer as JSON: the structured lane first, then one plain
// completion with the JSON object salvaged from its text. Errors: the
// completion's under "commitment llm_completion", or "commitments: no
// parseable JSON in {n} chars".
Result<nlohmann::json> extract(const config::memory_config::MemoryConfig& config,
                               std::string_view user_text);

// The usable commitments and closes of an answer of any shape (never fails).
std::pair<std::vector<ExtractedCommitment>, std::vector<Close>> parse_answer(
    const nlohmann::json& answer);

}  // namespace orv::commitments
