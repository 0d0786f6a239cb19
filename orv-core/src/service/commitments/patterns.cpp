// The commitment patterns compiled once, and the routines built on them.
#include "commitments/patterns.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "memory/library_cards.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::commitments {

// Copies the pattern byte by byte and rewrites only bare anchors, so `^\d$` becomes `\A\d\z`.
// Bytes are enough because the characters it looks for are ASCII, which never occur inside a
// multi-byte UTF-8 sequence.
std::string oniguruma_form(std::string_view pattern) {
  std::string out;
  // Each rewritten anchor adds one byte, so this leaves room for eight; more would only cost a
  // reallocation.
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape is copied as a pair, so `\^` and `\$` stay literal and `\[` or `\]` does not open
    // or close a class. A lone backslash at the very end falls through and is copied as it is.
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      continue;
    }
    // Inside a class "^" and "$" are ordinary members and must not be rewritten.
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A "]" or "^]" right after the opening bracket is part of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == '^') {
      out += "\\A";
    } else if (c == '$') {
      // `\z` is the strict end; `\Z` would also match before a final newline.
      out += "\\z";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The patterns are constants of the program, so a failure here cannot be caused by a message. The
// text goes through oniguruma_form first, which every pattern in this file depends on for its
// anchors.
tokenizer::Regex compile_or_die(std::string_view pattern) {
  auto compiled = tokenizer::Regex::compile(oniguruma_form(pattern));
  if (!compiled) {
    std::fprintf(stderr, "commitments pre-filter regex: %s\n", compiled.error().message().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

const tokenizer::Regex& decimal_digit() {
  static const tokenizer::Regex re = compile_or_die(R"(^\d$)");
  return re;
}

// The regex searches UTF-8, so the code point is encoded first; the anchors make the pattern cover
// that one character and nothing else.
bool is_decimal_digit(char32_t c) {
  std::string one;
  util::append_utf8(c, one);
  return matches(decimal_digit(), one);
}

// Decimal digits come in runs of ten, zero to nine, and adjacent runs each
// start at a zero; so a digit's value is its distance from the start of
// its run, modulo ten.
int digit_value(char32_t c) {
  // ASCII digits skip the regex calls of the walk below. `c` must be a character that `\d`
  // matches, which duration_of ensures.
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  char32_t start = c;
  while (start > 0 && is_decimal_digit(start - 1)) --start;
  // U+0663 walks back to U+0660 and gives 3. The modulo serves adjoining runs: U+1D7D8 walks back
  // past its own zero to U+1D7CE, a distance of 10, and gives 0.
  return static_cast<int>((c - start) % 10);
}

// The first `count` characters of valid UTF-8 text, and how many there are.
std::string_view first_chars_view(std::string_view text, std::size_t count, std::size_t& chars) {
  // `chars` stops at `count`, so a result equal to `count` means "at least that many". The
  // returned view borrows from `text`.
  std::size_t i = 0;
  chars = 0;
  while (i < text.size() && chars < count) {
    i += tokenizer::unicode::sequence_length(static_cast<unsigned char>(text[i]));
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

// Shared by prefilter_candidate and clean_message, so both stop after the same number of
// characters.
constexpr std::size_t kSearchedChars = 2000;
constexpr std::size_t kShortMessageChars = 140;

// Removes every directly repeated copy, so "forfor 2h" leaves " 2h". `word` must not be empty,
// since an empty prefix always matches and the loop would not end.
void drop_leading(std::string_view& text, std::string_view word) {
  while (text.starts_with(word)) text.remove_prefix(word.size());
}

}  // namespace

const std::vector<tokenizer::Regex>& commitment_cues() {
  // The compiled cues keep the order of kCommitmentCues, so an index means the same pattern in
  // both. The initialiser of a function-local static runs once, even when several threads arrive
  // together.
  static const std::vector<tokenizer::Regex> cues = [] {
    std::vector<tokenizer::Regex> out;
    for (const auto text : kCommitmentCues) out.push_back(compile_or_die(text));
    return out;
  }();
  return cues;
}

const tokenizer::Regex& time_word() {
  static const tokenizer::Regex re = compile_or_die(kTimeWord);
  return re;
}
// The capitalised-word alternative stands before the `(?i)`, so it stays case-sensitive while the
// pronouns after it do not.
const tokenizer::Regex& name_or_pronoun() {
  static const tokenizer::Regex re = compile_or_die(kNameOrPronoun);
  return re;
}
const tokenizer::Regex& request_pattern() {
  static const tokenizer::Regex re = compile_or_die(kRequest);
  return re;
}
const tokenizer::Regex& commitment_phrase() {
  static const tokenizer::Regex re = compile_or_die(kCommitmentPhrase);
  return re;
}
// Ends at the first ">" and asks for no word boundary after the tag name, so "<orv_turnx>" is
// matched too.
const tokenizer::Regex& turn_tag() {
  static const tokenizer::Regex re = compile_or_die(kTurnTag);
  return re;
}
// Group 1 is the count and group 2 the unit; duration_of reads them by these numbers.
const tokenizer::Regex& snooze_duration_pattern() {
  static const tokenizer::Regex re = compile_or_die(kSnoozeDuration);
  return re;
}

bool matches(const tokenizer::Regex& pattern, std::string_view text) {
  return pattern.search(text).has_value();
}

bool prefilter_candidate(std::string_view text) {
  // Declared outside the `if` because `text` may point into it for the rest of the function.
  std::string repaired;
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  std::size_t chars = 0;
  const std::string_view kept = first_chars_view(text, kSearchedChars, chars);
  for (const auto& cue : commitment_cues())
    if (matches(cue, kept)) return true;
  // `chars` is capped at 2000, far above 140, so a longer text cannot pass as short. "lunch with
  // Sam tomorrow" gets in here, while "tomorrow at 9am" has a time word but no name or pronoun.
  return chars <= kShortMessageChars && matches(time_word(), kept) &&
         matches(name_or_pronoun(), kept);
}

std::string strip_turn_tags(std::string_view text) {
  std::string repaired;
  if (!util::is_valid_utf8(text)) {
    repaired = util::to_valid_utf8(text);
    text = repaired;
  }
  std::string out;
  std::size_t at = 0;
  // The matches are byte ranges in text order: each round copies what lies between the last tag
  // and this one, and the text after the last tag is added at the end. White space around a tag
  // stays, so "a <orv_turn> b" becomes "a  b".
  for (const auto& [begin, end] : turn_tag().find_all(text)) {
    out.append(text.substr(at, begin - at));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

std::string clean_message(std::string_view text) {
  // Tags go first, so they do not count towards the 2000 characters and the white space beside
  // them can be trimmed. This step also yields the valid UTF-8 that first_chars_view needs.
  const std::string stripped = strip_turn_tags(text);
  std::size_t chars = 0;
  return std::string(first_chars_view(util::trim(stripped), kSearchedChars, chars));
}

bool is_plain_request(std::string_view cleaned) {
  std::string repaired;
  if (!util::is_valid_utf8(cleaned)) {
    repaired = util::to_valid_utf8(cleaned);
    cleaned = repaired;
  }
  return matches(request_pattern(), cleaned) && !matches(commitment_phrase(), cleaned);
}

std::string snooze_argument(std::optional<std::string_view> when) {
  const std::string lower = util::to_lower(util::trim(when.value_or("")));
  // A view into `lower`, narrowed step by step: "snooze for 2h", " for 2h", "for 2h", " 2h", "2h".
  // Without the trim in the middle the "for" would not be at the front to be dropped.
  std::string_view rest = lower;
  drop_leading(rest, "snooze");
  rest = util::trim(rest);
  drop_leading(rest, "for");
  return std::string(util::trim(rest));
}

namespace {

// Expects an argument that snooze_argument has already cleaned; the pattern knows lower-case units
// only.
std::optional<std::chrono::seconds> duration_of(std::string_view argument) {
  const auto groups = snooze_duration_pattern().search(argument);
  if (!groups || !(*groups)[1] || !(*groups)[2]) return std::nullopt;
  const auto [count_begin, count_end] = *(*groups)[1];
  const auto [unit_begin, unit_end] = *(*groups)[2];
  const std::string_view digits = argument.substr(count_begin, count_end - count_begin);
  // At most three digits reach this loop, so the count stays below 1000 and neither it nor the
  // product can overflow. Fullwidth "15" is read as 1, then 1 * 10 + 5.
  long long count = 0;
  for (std::size_t i = 0; i < digits.size();)
    count = count * 10 + digit_value(tokenizer::unicode::next(digits, i));
  if (count == 0) return std::nullopt;
  const std::string_view unit = argument.substr(unit_begin, unit_end - unit_begin);
  // The pattern has limited the units already, so the first letter decides; minutes are what
  // remains.
  long long per = 60;
  if (unit.starts_with('h')) {
    per = 3600;
  } else if (unit.starts_with('d')) {
    per = 86400;
  } else if (unit.starts_with('w')) {
    per = 604800;
  }
  return std::chrono::seconds(count * per);
}

}  // namespace

std::optional<std::chrono::seconds> snooze_duration(std::optional<std::string_view> when) {
  return duration_of(snooze_argument(when));
}

SnoozeWhen read_snooze_when(std::optional<std::string_view> when) {
  using Kind = SnoozeWhen::Kind;
  const std::string w = snooze_argument(when);
  SnoozeWhen out;
  // A bare "snooze" or "for" is empty by now and counts as no argument.
  if (w.empty()) {
    out.kind = Kind::Default;
    return out;
  }
  if (!snooze_duration_pattern().search(w)) {
    // not a count and unit: a named time, below
  } else if (const auto duration = duration_of(w)) {
    out.kind = Kind::Duration;
    out.duration = *duration;
    return out;
  } else {
    // `out` still has its initial kind, Unknown. Returning here keeps "0h" apart from both an
    // empty argument and a named time.
    return out;  // a zero count reads as nothing
  }
  if (w == "tomorrow") {
    out.kind = Kind::Tomorrow;
  } else if (w == "tonight") {
    out.kind = Kind::Tonight;
  } else if (w == "week" || w == "a week" || w == "next week") {
    out.kind = Kind::Week;
  } else if (w == "month" || w == "a month" || w == "next month") {
    // From three letters on, a prefix belongs to one day only, so the order of kDays does not
    // affect the result. "fr" is too short, and "fridays" fails because the day must begin with
    // the text, not the reverse.
    out.kind = Kind::Month;
  } else if (util::utf8_length(w) >= 3) {
    static constexpr std::array<std::string_view, 7> kDays = {
        "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (unsigned i = 0; i < kDays.size(); ++i) {
      if (kDays[i].starts_with(w)) {
        out.kind = Kind::Weekday;
        // Index 0 is Monday and becomes 1; index 6 is Sunday and becomes 7 % 7 = 0.
        out.weekday = std::chrono::weekday((i + 1) % 7);  // std::chrono counts from Sunday
        break;
      }
    }
  }
  return out;
}

std::optional<std::chrono::local_seconds> named_snooze_local(const SnoozeWhen& when,
                                                             std::chrono::local_seconds now_local) {
  using namespace std::chrono;
  using Kind = SnoozeWhen::Kind;
  // Local midnight of the present day. Whole calendar days are added to it, so the result keeps
  // its clock time whatever the time of day now.
  const local_days today = floor<days>(now_local);
  const seconds time_of_day = now_local - local_seconds(today);
  switch (when.kind) {
    case Kind::Tomorrow:
      return local_seconds(today + days(1)) + hours(9);
    case Kind::Tonight:
      // At 19:59 this is today's 20:00; at exactly 20:00 it is already tomorrow's.
      return local_seconds(today + days(time_of_day >= hours(20) ? 1 : 0)) + hours(20);
    case Kind::Week:
      return local_seconds(today + days(7)) + hours(9);
    case Kind::Month:
      return local_seconds(today + days(30)) + hours(9);
    case Kind::Weekday: {
      // Weekday subtraction wraps into 0 to 6, so Thursday seen from Friday is 6 days ahead. Zero
      // means today and becomes a full week, even when 09:00 is still to come.
      auto ahead = (when.weekday - weekday(today)).count();
      if (ahead == 0) ahead = 7;
      return local_seconds(today + days(ahead)) + hours(9);
    }
    default:
      return std::nullopt;
  }
}

std::optional<nlohmann::json> extract_json_object(std::string_view reply) {
  return memory::cards::extract_json_object(reply);
}

bool contains_key_pair(std::span<const KeyPair> list, const KeyPair& pair) {
  // Both halves must agree in their own places; a pair with what and party swapped is not equal.
  for (const auto& entry : list)
    if (entry.first == pair.first && entry.second == pair.second) return true;
  return false;
}

std::string host_for_event(std::string_view source, std::string_view conversation_id) {
  // Tested first, so the source wins over whatever the conversation id says; the comparison is
  // case-sensitive.
  if (source == "hook") return "hook";
  constexpr std::string_view kChannel = "workbench:channel:";
  if (conversation_id.starts_with(kChannel)) {
    std::string_view rest = conversation_id.substr(kChannel.size());
    // Without a further colon `find` gives npos and the whole rest is kept.
    // "workbench:channel:slack:C123" yields "slack"; a blank name falls through to the default at
    // the end.
    rest = rest.substr(0, rest.find(':'));
    const std::string_view name = util::trim(rest);
    if (!name.empty()) return std::string(name);
  }
  if (conversation_id.starts_with("cli:")) return "cli";
  return "orv-console";
}

bool env_truthy(std::optional<std::string_view> text) { return env::parse_switch(text, false); }

}  // namespace orv::commitments
