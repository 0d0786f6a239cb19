// The fixed patterns that decide, before any LLM call, which chat turns may
// hold a commitment and which are plain requests to the assistant, with the
// small text routines around them: turn-tag removal, snooze texts, the JSON
// object of an LLM reply, key pairs, the host a message came from, and the
// one reading of the lane's boolean switches.
//
// Patterns run on Oniguruma (tokenizer::Regex): \b, \w, \d and \s are
// Unicode, and an inline (?i) reaches to the end of its group. Each is
// compiled once, on first use (thread-safe), and shared read-only; a
// pattern that does not compile stops the process. Every function here is
// thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::tokenizer {
class Regex;
}

namespace orv::commitments {

// ---- The pattern texts, as written ----
// "^" and "$" here mean the start and end of the whole text (not of a line);
// the compiled forms say so to Oniguruma.

// Tried in this order; any match makes a turn a candidate.
inline constexpr std::array<std::string_view, 9> kCommitmentCues = {
    R"((?i)\b(i'll|i will|i'm going to|i am going to|i need to|i have to|i've got to|i promise|i owe|i'll get|i'll send|i'll call|let me get)\b)",
    R"((?i)\bremind me\b)",
    R"((?i)\b(by|before|on|due)\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday|mon|tue|tues|wed|thu|thurs|fri|sat|sun|tomorrow|tonight|eod|eow|end of (the )?(day|week|month)|next (week|month)|the \d{1,2}(st|nd|rd|th)?|\d{1,2}(st|nd|rd|th)|\d{1,2}/\d{1,2})\b)",
    R"((?i)\b(deadline|due date)\b)",
    R"((?i)\b(said|says|promised|told me)\s+(he|she|they)('d|'ll| would| will| is going to| are going to)\b)",
    R"((?i)\b[A-Z][a-z]+ (will|is going to|promised to|owes me|is sending|is bringing|'ll)\b)",
    R"((?i)\bowes? me\b)",
    R"((?i)\b(just|already|finally) (sent|finished|filed|paid|called|delivered|submitted|shipped|booked)\b)",
    R"((?i)\b(sent|delivered|filed|submitted|paid|finished|shipped|booked) (it|that|the [a-z]+|him|her|them)\b.*\b(this morning|today|yesterday|last night|an hour ago|earlier)\b)",
};
// The short-message pair.
inline constexpr std::string_view kTimeWord =
    R"((?i)\b(monday|tuesday|wednesday|thursday|friday|saturday|sunday|tomorrow|tonight|next week|next month|by the \d{1,2}(st|nd|rd|th)?|\d{1,2}(:\d{2})?\s?(am|pm)|\d{1,2}/\d{1,2})\b)";
inline constexpr std::string_view kNameOrPronoun =
    R"((\b[A-Z][a-z]{2,}\b|(?i)\b(me|my|our|with)\b))";
// The request pair.
inline constexpr std::string_view kRequest =
    R"((?i)^\s*(hey\s+\w+[,:]?\s+|ok(ay)?[,:]?\s+|please\s+|and\s+|also\s+|now\s+)*(can|could|would|will)\s+you\b|^\s*(hey\s+\w+[,:]?\s+|ok(ay)?[,:]?\s+|please\s+|and\s+|also\s+|now\s+)*(remind\s+me|send\s+me|text\s+me|tell\s+me|show\s+me|give\s+me|get\s+me|find|book|reserve|schedule|set\s+(up|a|an|the|my)|add|create|make|draft|write|look\s+up|look\s+into|check|search|pull\s+up|open|order|buy|cancel|move|reschedule|resume|continue|pick\s+(this|that|it)\s+up|fix|build|update|run|summari[sz]e)\b)";
inline constexpr std::string_view kCommitmentPhrase =
    R"((?i)\b(i'll|i\s+will|i'm\s+going\s+to|i\s+am\s+going\s+to|i\s+need\s+to|i\s+have\s+to|i've\s+got\s+to|i\s+must|i\s+promised|i\s+told|i\s+owe|i\s+said\s+i|(he|she|they|\w+)\s+(said|promised|told\s+me|agreed|owes|is\s+going\s+to|will\s+(send|get|call|email|pay|bring)))\b)";
// The product's turn marker tags, opening or self-closing.
inline constexpr std::string_view kTurnTag = R"(<orv_turn[^>]*/?>)";
// A whole (lower-cased) text that is a count and a unit.
inline constexpr std::string_view kSnoozeDuration =
    R"(^(\d{1,3})\s*(m|min|mins|minute|minutes|h|hr|hrs|hour|hours|d|day|days|w|week|weeks)$)";

// ---- The compiled patterns (once per process) ----
const std::vector<tokenizer::Regex>& commitment_cues();
const tokenizer::Regex& time_word();
const tokenizer::Regex& name_or_pronoun();
const tokenizer::Regex& request_pattern();
const tokenizer::Regex& commitment_phrase();
const tokenizer::Regex& turn_tag();
const tokenizer::Regex& snooze_duration_pattern();

// A pattern text as it is handed to Oniguruma, whose "^" and "$" are line
// anchors: outside character classes they become \A and \z.
std::string oniguruma_form(std::string_view pattern);

// Whether `pattern` matches anywhere in valid UTF-8 `text`.
bool matches(const tokenizer::Regex& pattern, std::string_view text);

// ---- The two predicates ----

// Whether a turn (its trimmed content) deserves an LLM extraction call: a
// cue matches its first 2000 characters, or those hold at most 140
// characters and match both the time word and the name-or-pronoun pattern.
bool prefilter_candidate(std::string_view text);

// The text as the request check and the extraction see it: every turn tag
// removed, trimmed, its first 2000 characters.
std::string clean_message(std::string_view text);

// Whether the cleaned text is a request to the assistant without a
// commitment in it (the request pattern matches, the commitment phrase
// does not).
bool is_plain_request(std::string_view cleaned);

// `text` with every turn tag removed.
std::string strip_turn_tags(std::string_view text);

// ---- Snooze texts ----

// The `when` of a snooze as written, read without a clock.
struct SnoozeWhen {
  enum class Kind {
    Default,   // nothing left: a day from now
    Duration,  // `duration` from now
    Tomorrow,  // tomorrow 09:00 local
    Tonight,   // today 20:00 local, tomorrow when that has passed
    Week,      // in 7 days, 09:00 local
    Month,     // in 30 days, 09:00 local
    Weekday,   // the next `weekday` after today, 09:00 local
    Unknown,   // nothing reads it
  };
  Kind kind = Kind::Unknown;
  std::chrono::seconds duration{0};
  std::chrono::weekday weekday{};
  friend bool operator==(const SnoozeWhen&, const SnoozeWhen&) = default;
};

// The argument of a snooze: trimmed and lower-cased, leading "snooze"s and
// the white space after them dropped, then leading "for"s, trimmed again.
std::string snooze_argument(std::optional<std::string_view> when);

// The duration of a whole argument that is a count of one to three digits
// (of any script, read by digit value) and a unit; nothing for a count of 0
// or any other text. Takes the raw argument (it calls snooze_argument).
std::optional<std::chrono::seconds> snooze_duration(std::optional<std::string_view> when);

// The whole reading: empty, a duration, a named time or unknown. A weekday
// is any text of three or more characters that begins its English name.
SnoozeWhen read_snooze_when(std::optional<std::string_view> when);

// The local date and time a named time (Tomorrow, Tonight, Week, Month,
// Weekday) stands for, given the present local time; nothing for the other
// kinds. Converting it to UTC in the person's zone is the caller's.
std::optional<std::chrono::local_seconds> named_snooze_local(const SnoozeWhen& when,
                                                             std::chrono::local_seconds now_local);

// ---- LLM replies ----

// The JSON value from the reply's first "{" through its last "}"; nothing
// when either is missing, the last comes before the first, or the slice
// does not parse.
std::optional<nlohmann::json> extract_json_object(std::string_view reply);

// ---- Key pairs ----

// (what, party) of a commitment, both normalised.
using KeyPair = std::pair<std::string, std::string>;

// Whether `list` holds a pair equal to `pair`, byte for byte.
bool contains_key_pair(std::span<const KeyPair> list, const KeyPair& pair);

// ---- Small readings ----

// The host a message was opened on: "hook" for source "hook"; the channel
// name of a "workbench:channel:<name>[:...]" conversation (trimmed, when not
// blank); "cli" for a "cli:" conversation; "orv-console" otherwise.
std::string host_for_event(std::string_view source, std::string_view conversation_id);

// True when the text, trimmed and lower-cased, is "1", "on", "yes" or
// "true"; nothing or any other text is false.
bool env_truthy(std::optional<std::string_view> text);

}  // namespace orv::commitments
