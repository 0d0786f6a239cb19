// What the contradiction judge is asked and how its answer is read: the
// system prompt, the user message for one pair, the verdict record and its
// strict reader, and the report that the scan and the judge return.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::memory::contradictions {

struct JudgeVerdict {
  std::optional<std::string> kind;
  bool contradiction = false;
  std::optional<std::string> slot;
  std::optional<std::string> import_value;
  std::optional<std::string> native_value;
  friend bool operator==(const JudgeVerdict&, const JudgeVerdict&) = default;
};

// One JSON object (leading white space allowed, only white space after it):
// `contradiction` a JSON boolean and required, the four texts a string or
// null, each known key at most once, other keys skipped, nesting at most
// 128 deep. Nothing when the text does not read so.
std::optional<JudgeVerdict> read_verdict(std::string_view text);

// The verdict of a whole answer: read_verdict of its stretch from the first
// "{" to the last "}".
std::optional<JudgeVerdict> read_answer(std::string_view answer);

// `contradiction` true and `kind`, trimmed and ASCII lower-cased, is
// "supersession".
bool is_supersession(const JudgeVerdict& verdict);

// The judge's fixed system prompt.
std::string_view judge_system_prompt();

// One side of a pair as the judge is shown it.
struct Statement {
  std::string_view scope;
  std::optional<std::string_view> recorded_at;
  std::string_view text;
};

// The user message for statement A (the import side) and B (the native
// side): five lines joined by "\n", none after the last.
std::string judge_user_message(const Statement& a, const Statement& b);

// The summary of one scan or judge run; the judge leaves the scan-only
// fields at 0, false and absent.
struct ContradictionReport {
  std::uint64_t import_chunks = 0;
  std::uint64_t candidate_pairs = 0;
  std::uint64_t judged = 0;
  std::uint64_t contradictions_found = 0;
  std::uint64_t superseded = 0;
  std::uint64_t filtered = 0;
  std::uint64_t skipped_already_judged = 0;
  std::uint64_t queued_candidates = 0;
  std::uint64_t pairs_skipped_by_watermark = 0;
  bool queue_capped = false;
  std::optional<std::string> scanned_from;
  std::optional<std::string> scanned_through;
  std::uint64_t judge_errors = 0;
  friend bool operator==(const ContradictionReport&, const ContradictionReport&) = default;
};

// Compact JSON text with the keys in field order, absent texts as null.
std::string report_json_text(const ContradictionReport& report);
// The same as a JSON object value (keys sorted), for a caller to add to.
nlohmann::json report_json(const ContradictionReport& report);

}  // namespace orv::memory::contradictions
