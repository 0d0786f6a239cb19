// The reminder sentence parser: one time phrase, then the date phrases,
// each cut out of the sentence, and what is left is the reminder's text.
// The patterns need Unicode classes and word boundaries, so they run on the
// tokenizer's Oniguruma; "\A" and "\z" stand where only the ends of the
// whole text may match (Oniguruma's "^" and "$" also match at line ends).
#include "nl_time/time_expression.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "parameter_engine/rule_text.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::nl_time {
namespace {

using nlohmann::json;
using tokenizer::Regex;
using tokenizer::Span;
namespace chr = std::chrono;

// The month names form one capturing group, which takes a number in each pattern it is pasted
// into: group 1 in kMonthDay, group 2 in kDayMonth. The optional endings must stay non-capturing,
// or the day and year groups would shift.
#define ORV_MONTHS                                                                         \
  "(jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sept?(?:" \
  "ember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)"

constexpr const char* kIn = R"((?i)\bin\s+(\d{1,4})\s*(minutes?|mins?|m|hours?|hrs?|h)\b)";
// The "\z" alternative is for "p.m." at the end of the sentence, where no word boundary follows
// the last dot.
constexpr const char* kAt = R"((?i)\bat\s+(\d{1,2})(?::(\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)?(?:\b|\z))";
constexpr const char* kMonthDay =
    R"((?i)\b(?:on\s+)?)" ORV_MONTHS R"(\.?\s+(\d{1,2})(?:st|nd|rd|th)?\b(?:,?\s+(\d{4})\b)?)";
constexpr const char* kDayMonth = R"((?i)\b(?:on\s+)?(?:the\s+)?(\d{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?)" ORV_MONTHS
    R"(\b\.?(?:,?\s+(\d{4})\b)?)";
constexpr const char* kNumeric = R"((?i)\b(?:on\s+)?(\d{1,2})/(\d{1,2})(?:/(\d{4}|\d{2}))?\b)";
constexpr const char* kWeekday =
    R"((?i)\b(?:on\s+next\s+|on\s+|this\s+|next\s+)?(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)";
constexpr const char* kTomorrow = R"((?i)\b(?:tomorrow|tmrw)\b)";
constexpr const char* kTonight = R"((?i)\btonight\b)";
constexpr const char* kToday = R"((?i)\b(?:later\s+)?today\b)";
// Date wording that may survive the cuts. A match makes the parser give up instead of dropping a
// date silently: in "the day after tomorrow" the word "tomorrow" is cut, and the remaining "day
// after" is caught here.
constexpr const char* kLeftover =
    R"((?i)\b(?:)" ORV_MONTHS
    R"(\.?\s+\d|\d{1,2}(?:st|nd|rd|th)\b|next\s+(?:week|month|year)|this\s+weekend|weekend|day\s+after|monday|tuesday|wednesday|thursday|friday|saturday|sunday|tomorrow|tonight|today|\d{1,2}/\d{1,2}))";
// The polite words may repeat but are cut only together with a request phrase. "Hey orv, please
// remind me to" goes as a whole, while a lone "please" stays in the reminder.
constexpr const char* kPrefix =
    R"((?i)\A\s*(?:please\s+|hey\s+orv[,\s]+|can\s+you\s+)*(?:remind\s+me|set\s+(?:a\s+)?reminder|reminder)\s*(?:to|that|about|:)?\s*)";
constexpr const char* kSpace = R"(\s+)";
// Catches a connective still in front after the prefix step, as in "to stretch at 5pm", which has
// no request phrase. The required white space keeps words such as "total" whole.
constexpr const char* kConnective = R"((?i)\A(?:to|that|about)\s+)";

#undef ORV_MONTHS

// The members are filled by position, so their order must match both the `texts` array and the
// `built` indices in patterns(). A new pattern has to be added in all three places and in the
// array's size.
struct Patterns {
  Regex in, at, month_day, day_month, numeric, weekday, tomorrow, tonight, today, leftover, prefix,
      space, connective;
};

// Compiled once; nothing when any pattern does not compile (then no
// sentence parses).
const std::optional<Patterns>& patterns() {
  static const std::optional<Patterns> compiled = []() -> std::optional<Patterns> {
    const std::array<const char*, 13> texts = {kIn,      kAt,      kMonthDay, kDayMonth, kNumeric,
                                               kWeekday, kTomorrow, kTonight, kToday,    kLeftover,
                                               kPrefix,  kSpace,   kConnective};
    std::vector<Regex> built;
    for (const char* text : texts) {
      auto regex = Regex::compile(text);
      if (!regex) return std::nullopt;
      built.push_back(std::move(*regex));
    }
    return Patterns{built[0], built[1], built[2], built[3], built[4],  built[5], built[6],
                    built[7], built[8], built[9], built[10], built[11], built[12]};
  }();
  return compiled;
}

// An unset group and an empty one both give an empty view. Callers that must tell them apart ask
// has_group first.
std::string_view group(std::string_view text, const Regex::Groups& g, std::size_t i) {
  if (i >= g.size() || !g[i]) return {};
  return text.substr(g[i]->first, g[i]->second - g[i]->first);
}

bool has_group(const Regex::Groups& g, std::size_t i) { return i < g.size() && g[i].has_value(); }

// ASCII digits only: a digit of another script that "\d" accepted is not a
// number here.
std::optional<unsigned> number(std::string_view digits) {
  // The limit keeps the cast to unsigned from dropping bits, and a leading plus sign is refused.
  const auto n = util::parse_u64(digits);
  if (!n || digits.starts_with('+') || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// A span is a pair of byte offsets with the end excluded. The result is a new string, so `text`
// may be a view of the string that the caller then overwrites.
std::string splice(std::string_view text, Span span, std::string_view with) {
  return std::string(text.substr(0, span.first)) + std::string(with) +
         std::string(text.substr(span.second));
}

// The span counts bytes in the very text that date_phrases searched, so remove_spans must get that
// text unchanged. `tonight` is kept because it alone can settle an hour given without am or pm.
struct Candidate {
  Span span;
  Date date;
  bool tonight = false;
};

// `hour` is on the 24-hour clock unless `ambiguous` is set, when it is the 1 to 12 that was said.
// A relative phrase fills only `text` and leaves the clock fields at zero.
struct TimePhrase {
  bool relative = false;
  std::string text;
  unsigned hour = 0;
  unsigned minute = 0;
  bool ambiguous = false;
};

// Cuts the phrase it reads out of `working`; on failure `working` stays as it was. An "in" phrase
// is tried first and wins, so in "in 10 minutes to leave at 5" the "at 5" remains part of the
// reminder.
std::optional<TimePhrase> time_phrase(const Patterns& p, std::string& working) {
  const std::string_view text = working;
  TimePhrase phrase;
  std::optional<Regex::Groups> m = p.in.search(text);
  if (m) {
    const auto n = number(group(text, *m, 1));
    // An amount that is no ASCII number ends the parse. It does not fall back to an "at" phrase
    // elsewhere in the sentence.
    if (!n) return std::nullopt;
    const std::string unit = util::to_lower(group(text, *m, 2));
    phrase.relative = true;
    // The number is printed again from its value, so "05 mins" becomes "in 5m".
    phrase.text = fmt::format("in {}{}", *n, unit.starts_with('h') ? 'h' : 'm');
  } else {
    m = p.at.search(text);
    if (!m) return std::nullopt;
    const auto hour = number(group(text, *m, 1));
    if (!hour) return std::nullopt;
    const unsigned minute = has_group(*m, 2) ? number(group(text, *m, 2)).value_or(0) : 0;
    if (has_group(*m, 3)) {
      const bool pm = util::to_lower(group(text, *m, 3)).starts_with('p');
      // Twelve counts as zero before the afternoon offset is added: 12am gives 0, 12pm gives 12
      // and 7pm gives 19. 13pm gives 25 and is refused below.
      const unsigned h = (*hour == 12 ? 0 : *hour) + (pm ? 12 : 0);
      if (h > 23 || minute > 59) return std::nullopt;
      phrase.hour = h;
      phrase.text = fmt::format("{:02}:{:02}", h, minute);
    } else if (*hour >= 1 && *hour <= 12 && minute <= 59) {
      // The hour is kept as said, and its text has no leading zero ("5:00"). The caller resolves
      // it with "tonight", refuses it beside any other date, or passes the ambiguity on.
      phrase.hour = *hour;
      phrase.ambiguous = true;
      phrase.text = fmt::format("{}:{:02}", *hour, minute);
    } else if ((*hour == 0 || (*hour >= 13 && *hour <= 23)) && minute <= 59) {
      phrase.hour = *hour;
      phrase.text = fmt::format("{:02}:{:02}", *hour, minute);
    } else {
      return std::nullopt;
    }
    phrase.minute = minute;
  }
  // A space replaces the phrase so that the words around it do not join. `text` and the groups
  // refer to the old contents of `working`, so nothing may read them after this assignment.
  working = splice(text, *(*m)[0], " ");
  return phrase;
}

// The sum is made on a day count, so month and year ends carry over: 31 March plus one day is 1
// April.
Date add_days(Date date, int days) { return Date(chr::sys_days(date) + chr::days(days)); }

// The date phrases of `text` in the order they were found; `unresolved` is
// set by a phrase that names a date which cannot be told.
std::vector<Candidate> date_phrases(const Patterns& p, std::string_view text, Date today,
                                    bool& unresolved) {
  std::vector<Candidate> found;

  // `month` and `day` are group numbers in the form's pattern. The year is group 3 in all three
  // forms.
  struct Explicit {
    const Regex* regex;
    std::size_t month, day;
    bool month_is_name;
  };
  const std::array<Explicit, 3> explicit_forms = {
      Explicit{&p.month_day, 1, 2, true}, Explicit{&p.day_month, 2, 1, true},
      Explicit{&p.numeric, 1, 2, false}};
  for (const Explicit& form : explicit_forms) {
    const auto m = form.regex->search(text);
    if (!m) continue;
    // Assume failure until a real date comes out. "2/30" matches the numeric form but resolves to
    // nothing, so the flag stays set and the sentence is refused.
    unresolved = true;
    const auto month = form.month_is_name ? month_from_name(group(text, *m, form.month))
                                          : number(group(text, *m, form.month));
    const auto day = number(group(text, *m, form.day));
    if (month && day) {
      std::optional<std::string_view> year;
      if (has_group(*m, 3)) year = group(text, *m, 3);
      if (const auto date = resolve_calendar_date(today, *month, *day, year)) {
        found.push_back({*(*m)[0], *date});
        unresolved = false;
      }
    }
    // The first form that matches decides, even when it gave no date; the later forms are not
    // tried.
    break;
  }

  constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                     "friday", "saturday", "sunday"};
  // ISO numbering runs from Monday as 1 to Sunday as 7; less one, it lines up with the indices of
  // kDays.
  const unsigned today_index = chr::weekday(chr::sys_days(today)).iso_encoding() - 1;
  // Collects each weekday in the sentence, so that two different ones can be found to disagree.
  // The search restarts at an offset into the whole text, which keeps the spans usable for
  // cutting.
  for (std::size_t from = 0; from < text.size();) {
    const auto m = p.weekday.search(text, from);
    if (!m) break;
    from = (*m)[0]->second;
    const std::string name = util::to_lower(group(text, *m, 1));
    const auto it = std::find(kDays.begin(), kDays.end(), name);
    // A name that only case folding made match ("ſunday") is no day we know.
    const unsigned offset =
        it == kDays.end() ? 0
                          : (static_cast<unsigned>(it - kDays.begin()) + 7 - today_index) % 7;
    // The distance counts forward from today: on a Thursday (3), Tuesday (1) gives (1 + 7 - 3) % 7
    // = 5 days. Zero means today's own weekday, which could be today or a week from now, so it is
    // left unresolved. "next" adds no week.
    if (offset == 0) {
      unresolved = true;
    } else {
      found.push_back({*(*m)[0], add_days(today, static_cast<int>(offset))});
    }
  }

  // Each of these three searches takes the first occurrence only. A repeated word survives the
  // cuts and is then refused by the leftover pattern.
  if (const auto m = p.tomorrow.search(text)) found.push_back({*(*m)[0], add_days(today, 1)});
  if (const auto m = p.tonight.search(text)) found.push_back({*(*m)[0], today, true});
  if (const auto m = p.today.search(text)) found.push_back({*(*m)[0], today});
  return found;
}

// Each span becomes one space, the last first. A span that runs into one
// already replaced stops where that one began, so no cut splits a character.
std::string remove_spans(std::string text, std::vector<Candidate> candidates) {
  // Cutting from the back keeps the offsets of the earlier spans valid while the text changes
  // length.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.span.first > b.span.first; });
  std::size_t replaced_from = text.size();
  for (const Candidate& c : candidates) {
    Span span = c.span;
    if (span.first >= replaced_from) continue;
    // With spans 5 to 12 and 10 to 15, the second is replaced first, and the first is then
    // shortened to 5 to 10.
    if (span.second > replaced_from) span.second = replaced_from;
    if (span.second > text.size()) continue;
    text = splice(text, span, " ");
    replaced_from = std::min(replaced_from, span.first);
  }
  return text;
}

// The order of the steps matters: the prefix goes first, then white space is collapsed and leading
// commas are dropped, and only then can the connective stand at the very start where its pattern
// looks.
std::optional<std::string> reminder_text(const Patterns& p, std::string_view working) {
  std::string text(working);
  if (const auto m = p.prefix.search(text)) text = splice(text, *(*m)[0], "");
  {
    const std::string trimmed(util::trim(text));
    std::string spaced;
    std::size_t at = 0;
    // Copies the stretches between the white space runs and puts one space for each run. This also
    // closes the gaps left by the cut phrases.
    for (const Span& s : p.space.find_all(trimmed)) {
      spaced.append(trimmed, at, s.first - at);
      spaced.push_back(' ');
      at = s.second;
    }
    spaced.append(trimmed, at);
    text = std::move(spaced);
  }
  // Leading white space and commas.
  std::size_t lead = 0;
  while (lead < text.size()) {
    if (text[lead] == ',') {
      ++lead;
      continue;
    }
    std::size_t next = lead;
    // `next` moves by a whole character, so white space of several bytes is skipped in one piece.
    if (!tokenizer::unicode::is_whitespace(tokenizer::unicode::next(text, next))) break;
    lead = next;
  }
  text.erase(0, lead);
  if (const auto m = p.connective.search(text)) text = splice(text, *(*m)[0], "");
  // Trimmed on both sides of the punctuation step: white space at the end would hide the marks,
  // and removing them may bare more of it, as in "feed the cat ?".
  text = std::string(util::trim(trim_trailing_punctuation(util::trim(text))));
  if (text.empty()) return std::nullopt;

  // The first character may take several bytes, and its upper case may be longer than one
  // character: "ß" becomes "SS".
  std::size_t first_end = 0;
  tokenizer::unicode::next(text, first_end);
  return parameter_engine::to_upper(std::string_view(text).substr(0, first_end)) +
         text.substr(first_end);
}

}  // namespace

// Only the first three characters are compared, so any word that begins like a month passes:
// "marble" gives 3. The patterns in this parser let only real month names through.
std::optional<unsigned> month_from_name(std::string_view name) {
  const std::string lower = util::to_lower(name);
  std::size_t end = 0;
  for (int i = 0; i < 3 && end < lower.size(); ++i) tokenizer::unicode::next(lower, end);
  const std::string_view head = std::string_view(lower).substr(0, end);
  constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (head == kMonths[i]) return static_cast<unsigned>(i + 1);
  return std::nullopt;
}

std::optional<Date> resolve_calendar_date(Date today, unsigned month, unsigned day,
                                          std::optional<std::string_view> year_text) {
  if (year_text) {
    const auto year = number(*year_text);
    if (!year || *year > 9999) return std::nullopt;
    // A year below 100 is taken as 20xx: "25" gives 2025 and "99" gives 2099.
    const int full = *year < 100 ? 2000 + static_cast<int>(*year) : static_cast<int>(*year);
    const Date date{chr::year(full), chr::month(month), chr::day(day)};
    if (!date.ok() || chr::sys_days(date) < chr::sys_days(today)) return std::nullopt;
    return date;
  }
  // Zero passes this check and is refused by ok() below.
  if (month > 12 || day > 31) return std::nullopt;
  const Date date{today.year(), chr::month(month), chr::day(day)};
  // A day that this year does not have ends the search here, without a look at next year.
  if (!date.ok()) return std::nullopt;
  if (chr::sys_days(date) >= chr::sys_days(today)) return date;
  // Asked on 6 March 2025, 5 March becomes 2026-03-05. The new date needs its own check, since 29
  // February can exist this year and not the next.
  const Date next{today.year() + chr::years(1), chr::month(month), chr::day(day)};
  if (!next.ok()) return std::nullopt;
  return next;
}

std::string trim_trailing_punctuation(std::string_view text) {
  while (!text.empty() && std::string_view(".,!?").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return std::string(text);
}

std::optional<json> parse_time_expression(std::string_view input, Date today,
                                          std::uint32_t now_seconds) {
  const auto& compiled = patterns();
  if (!compiled) return std::nullopt;
  const Patterns& p = *compiled;

  // Invalid bytes are replaced before anything else, because the patterns and the stepping by
  // character work on UTF-8.
  const std::string valid = util::to_valid_utf8(input);
  std::string working(util::trim(valid));
  // The time phrase is cut before the dates are searched, so the date spans refer to the shortened
  // `working`. Nothing may change it before remove_spans.
  auto phrase = time_phrase(p, working);
  if (!phrase) return std::nullopt;

  bool unresolved = false;
  const std::vector<Candidate> candidates = date_phrases(p, working, today, unresolved);
  // Several date phrases are fine as long as they mean the same day. On Thursday 6 March "tomorrow
  // and friday" both give 7 March; on Monday 3 March they give the 4th and the 7th, and the
  // sentence is refused.
  for (const Candidate& c : candidates)
    if (c.date != candidates.front().date) return std::nullopt;
  if (unresolved) return std::nullopt;
  const bool tonight =
      std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.tonight; });

  working = remove_spans(std::move(working), candidates);
  // Runs after the cuts, so that it sees only the date words that no candidate accounted for.
  if (p.leftover.search(working)) return std::nullopt;

  std::string at = phrase->text;
  if (!candidates.empty()) {
    const Date date = candidates.front().date;
    if (phrase->relative) {
      // A relative time already fixes the moment, so a date beside it may only be today.
      if (date != today) return std::nullopt;
    } else {
      if (phrase->ambiguous) {
        // Only "tonight" settles a bare hour: 8 becomes 20. Twelve is refused because adding 12
        // would give 24.
        if (!tonight || phrase->hour < 1 || phrase->hour > 11) return std::nullopt;
        phrase->hour += 12;
      }
      const std::uint32_t seconds = phrase->hour * 3600 + phrase->minute * 60;
      if (chr::sys_days(date) < chr::sys_days(today)) return std::nullopt;
      // A time already past today stays a failure, never tomorrow's time.
      if (date == today && seconds <= now_seconds) return std::nullopt;
      at = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       phrase->hour, phrase->minute);
      // The hour is now on the 24-hour clock, so the result must not carry the mark.
      phrase->ambiguous = false;
    }
  }

  const auto text = reminder_text(p, working);
  if (!text) return std::nullopt;
  json result{{"text", "⏰ " + *text}, {"at", at}};
  if (phrase->ambiguous) result["ambiguous_12h"] = true;
  return result;
}

std::optional<json> parse_time_expression_now(std::string_view text) {
  const user_time::LocalDateTime now = user_time::now_in_user_tz();
  // Date and seconds come from a single clock reading, so midnight cannot fall between them.
  const auto midnight = chr::floor<chr::days>(now);
  const Date today{chr::sys_days(midnight.time_since_epoch())};
  const auto seconds = chr::duration_cast<chr::seconds>(now - midnight).count();
  return parse_time_expression(text, today, static_cast<std::uint32_t>(seconds));
}

}  // namespace orv::nl_time
