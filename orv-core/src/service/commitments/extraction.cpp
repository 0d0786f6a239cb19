// The commitments extraction call; see extraction.h.
#include "commitments/extraction.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "commitments/patterns.h"
#include "commitments/report.h"
#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "structured/call_lane.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::commitments {

namespace {

using nlohmann::json;

// Names the request to the structured lane; the plain completion doesn't use it.
constexpr std::string_view kLane = "commitment_extract";

// Sent unchanged on both paths of extract(). The field names in its example are the ones that
// from_value and parse_close look up, so renaming one here without changing the parser would lose
// that field without an error.
constexpr std::string_view kSystemPrompt =
    "You read ONE message a person wrote to their assistant and extract the commitments in it.\n"
    "A commitment is a concrete future obligation with an actor: what will be done, for whom, "
    "and when if a time was stated.\n"
    "- `i_owe`: the speaker promised something (\"I'll send Tom the deck Friday\", \"I need to "
    "call Raj tomorrow\").\n"
    "- `owed_to_me`: someone else promised the speaker (\"Tom said he'd send the contract by "
    "Friday\").\n"
    "NOT commitments: aspiration (\"I should probably\", \"I might\"), instructions about code, "
    "restatements of the past, and anything the speaker is asking the ASSISTANT to do (\"book a "
    "table for two Tuesday at 5\", \"remind me to call Raj\", \"send me a reminder tomorrow at "
    "1\", \"pick this up again in the morning\"). The assistant does those itself and keeps its "
    "own reminders; they are jobs for it, not promises by the speaker.\n"
    "Dates: `now` is given in the speaker's timezone. Resolve `due_text` to `due_at` as RFC3339 "
    "in that same offset. \"Friday\" means the next Friday after now; \"tomorrow 3pm\" is a "
    "datetime. If no time was stated, `due_at` is empty and `due_precision` is `none`. NEVER "
    "invent a date.\n"
    "`closes`: statements that an earlier obligation has been fulfilled (\"sent the deck this "
    "morning\").\n"
    "Answer with JSON only, using EXACTLY these field names:\n"
    "{\"commitments\":[{\"what\":\"send Tom the deck\",\"party\":\"Tom\",\"direction\":\"i_owe\","
    "\"due_text\":\"Friday\",\"due_at\":\"2026-09-11T00:00:00-04:00\",\"due_precision\":\"date\","
    "\"confidence\":0.9}],\n"
    "\"closes\":[{\"matches\":\"send Tom the deck\",\"evidence\":\"sent the deck this morning\","
    "\"confidence\":0.8}]}\n"
    "`party` is the OTHER person (never the speaker); `direction` is i_owe or owed_to_me; "
    "`confidence` is 0..1. Empty arrays are the normal answer.";

// The trimmed text under `key`; nothing when it is missing, not a text or
// blank.
std::optional<std::string> present_text(const json& element, std::string_view key) {
  // The type is checked before get_ref, which throws on a mismatch. Blank text is treated like a
  // missing key so that callers can fall back to another key or a default.
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  std::string_view t = util::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The order of the keys is their priority, and a blank value doesn't stop the search: {"party":"
// ","who":"Tom"} gives "Tom".
std::optional<std::string> first_present(const json& element,
                                         std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto v = present_text(element, key)) return v;
  return std::nullopt;
}

}  // namespace

// Only "what" is required; everything else has a fallback, so a loosely shaped answer still yields
// a commitment. {"what":"send the deck","type":"owed_to_me","due_at":"2026-09-11"} becomes a
// commitment owed to the speaker with precision "date" and an empty party.
std::optional<ExtractedCommitment> ExtractedCommitment::from_value(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto what = present_text(element, "what");
  if (!what) return std::nullopt;
  ExtractedCommitment c;
  c.what = std::move(*what);
  auto direction = first_present(element, {"direction", "type", "kind"});
  // Any direction other than the exact text "owed_to_me", a missing one included, is read as the
  // speaker's own promise.
  c.direction = direction && *direction == "owed_to_me" ? "owed_to_me" : "i_owe";
  c.party = first_present(element, {"party", "counterparty", "who", "with"}).value_or("");
  c.due_text = present_text(element, "due_text").value_or("");
  c.due_at = present_text(element, "due_at").value_or("");
  auto precision = first_present(element, {"due_precision", "precision"});
  // Only the three known words are kept. Otherwise the precision follows from due_at: "day" with a
  // due_at of "2026-09-11" becomes "date", and without a due_at it becomes "none".
  if (precision && (*precision == "date" || *precision == "none" || *precision == "datetime"))
    c.due_precision = *precision;
  else
    c.due_precision = c.due_at.empty() ? "none" : "date";
  // A number given as text, such as "0.9", is ignored and the field keeps its initial value. The
  // range isn't checked here.
  if (auto it = element.find("confidence"); it != element.end() && it->is_number())
    c.confidence = it->get<double>();
  return c;
}

// A close without "matches" is dropped because nothing would tie it to an earlier commitment;
// evidence and confidence may be missing.
std::optional<Close> parse_close(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto matches = present_text(element, "matches");
  if (!matches) return std::nullopt;
  Close out;
  out.matches = std::move(*matches);
  if (auto it = element.find("evidence"); it != element.end() && it->is_string())
    out.evidence = std::string(util::trim(it->get_ref<const std::string&>()));
  if (auto it = element.find("confidence"); it != element.end() && it->is_number())
    out.confidence = it->get<double>();
  return out;
}

// Text fields are quoted so that empty values and stray spaces show up in the output.
std::ostream& operator<<(std::ostream& out, const ExtractedCommitment& c) {
  return out << fmt::format(
             "Commitment {{ what: {}, party: {}, direction: {}, due_text: {}, due_at: {}, "
             "due_precision: {}, confidence: {} }}",
             util::quoted(c.what), util::quoted(c.party), util::quoted(c.direction),
             util::quoted(c.due_text), util::quoted(c.due_at), util::quoted(c.due_precision),
             c.confidence);
}

std::ostream& operator<<(std::ostream& out, const Close& c) {
  return out << fmt::format("Close {{ matches: {}, evidence: {}, confidence: {} }}",
                            util::quoted(c.matches), util::quoted(c.evidence), c.confidence);
}

std::string_view system_prompt() { return kSystemPrompt; }

std::string build_user_prompt(std::string_view message, user_time::UtcDateTime now,
                              const user_time::UserZone& zone,
                              std::optional<std::string_view> speaker) {
  // A missing speaker and a blank one end the same way, as "the speaker", so the prompt has no
  // empty name in it.
  std::string who = speaker ? std::string(util::trim(*speaker)) : std::string();
  if (who.empty()) who = "the speaker";
  // The name appears twice to tell the model whom "I" refers to. The message goes in cleaned,
  // between triple quotes that set it apart from the lines around it.
  return fmt::format(
      "now: {}\nspeaker: {} (first person = {})\n\nmessage:\n\"\"\"\n{}\n\"\"\"\n\nJSON:",
      now_line(now, zone), who, who, clean_message(message));
}

// Tries the structured lane first and falls back to a plain completion on any error from it, so
// one message can cost more than one request. The first error is printed under DEBUG and otherwise
// dropped; the caller sees an error only when the fallback fails as well.
Result<json> extract(const config::memory_config::MemoryConfig& config,
                     std::string_view user_text) {
  auto structured = structured::call_lane(config, user_text, kSystemPrompt, kLane);
  // Returned without a check of its shape, which parse_answer can cope with.
  if (structured) return std::move(*structured);
  if (env::get("DEBUG"))
    fmt::print(stderr, "[commitments] structured lane unavailable ({}); using salvage path\n",
               structured.error().chain());
  auto text = llm::llm_complete(config, user_text, kSystemPrompt);
  if (!text) return fail(text.error().context("commitment llm_completion"));
  if (auto value = extract_json_object(*text)) return std::move(*value);
  // A reply without usable JSON is an error, not an empty answer, so the run can retry the message
  // instead of taking it as having no commitments.
  return fail(fmt::format("commitments: no parseable JSON in {} chars", text->size()));
}

// Reports no errors: an answer that isn't an object, or a list that is missing or of the wrong
// type, gives empty results, and a bad element is dropped without losing its neighbours. The
// model's order is kept, and duplicates are passed on for the run to count.
std::pair<std::vector<ExtractedCommitment>, std::vector<Close>> parse_answer(const json& answer) {
  std::pair<std::vector<ExtractedCommitment>, std::vector<Close>> out;
  if (!answer.is_object()) return out;
  if (auto it = answer.find("commitments"); it != answer.end() && it->is_array())
    for (const auto& e : *it)
      if (auto c = ExtractedCommitment::from_value(e)) out.first.push_back(std::move(*c));
  if (auto it = answer.find("closes"); it != answer.end() && it->is_array())
    for (const auto& e : *it)
      if (auto c = parse_close(e)) out.second.push_back(std::move(*c));
  return out;
}

}  // namespace orv::commitments
