// Parsing of seven-field cron expressions into the sets of values each field
// matches.
#include "cron/schedule.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cron/fields.h"

namespace orv::cron {
namespace {

using namespace std::string_view_literals;

// Turns an expression into fields, swapping a shorthand for its seven-field form first, and reads
// each field against its FieldSpec into a vector<bool> indexed from the spec's low bound. Lists
// break into items, and items into bounds and a step; the first error ends the parse and is passed
// up. Once all seven fields have been read, the vectors are copied into the bitsets of a Schedule,
// with the two numbers for Sunday merged on the way. The tables and specs are constants, so calls
// share no changing state.
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

enum class Names { kNone, kMonths, kDays };

struct FieldSpec {
  std::string_view label;
  int low;
  int high;        // the highest value that may be written
  int star_high;   // where "*" and "a/step" end (the day of week stops at Saturday)
  Names names;
  bool allows_any;  // "?"
};

constexpr FieldSpec kSecond{"second", 0, 59, 59, Names::kNone, false};
constexpr FieldSpec kMinute{"minute", 0, 59, 59, Names::kNone, false};
constexpr FieldSpec kHour{"hour", 0, 23, 23, Names::kNone, false};
constexpr FieldSpec kDayOfMonth{"day of month", 1, 31, 31, Names::kNone, true};
constexpr FieldSpec kMonth{"month", 1, 12, 12, Names::kMonths, false};
// With high at 7 a written 7 is accepted, while star_high at 6 makes "1/2" give 1, 3, 5. Ending at
// 7 would add 7, which parse folds into Sunday.
constexpr FieldSpec kDayOfWeek{"day of week", 0, 7, 6, Names::kDays, true};
constexpr FieldSpec kYear{"year", kFirstYear, kLastYear, kLastYear, Names::kNone, false};

// Folds only ASCII letters, so the result does not depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::optional<int> read_digits(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int. Longer numbers count as
  // unreadable, so read_value reports them as neither a number nor a name.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// One bound of an item. `range_end` matters only for the day of week, where
// SUN closing a range is 7.
Result<int> read_value(const FieldSpec& spec, std::string_view text, bool range_end) {
  if (text.empty()) return fail(fmt::format("{}: a value is missing", spec.label));
  if (auto number = read_digits(text)) {
    if (*number < spec.low || *number > spec.high)
      return fail(fmt::format("{}: {} is out of range {}-{}", spec.label, text, spec.low, spec.high));
    return *number;
  }
  if (spec.names == Names::kMonths) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
      if (equal_ignoring_case(text, kMonthNames[i])) return static_cast<int>(i) + 1;
  } else if (spec.names == Names::kDays) {
    // "SAT-SUN" must read as 6-7: with SUN as 0 it would be refused as running backwards.
    // Elsewhere SUN is 0.
    for (std::size_t i = 0; i < kDayNames.size(); ++i)
      if (equal_ignoring_case(text, kDayNames[i])) return i == 0 && range_end ? 7 : static_cast<int>(i);
  }
  return fail(fmt::format("{}: \"{}\" is neither a number nor a name", spec.label, text));
}

// Adds the values of one item ("*", "5", "1-5", "*/15", "10/20", "9-17/4").
Status add_item(const FieldSpec& spec, std::string_view item, std::vector<bool>& set) {
  if (item.empty()) return fail(fmt::format("{}: empty list item", spec.label));
  std::string_view base = item;
  int step = 1;
  bool stepped = false;
  if (auto slash = item.find('/'); slash != std::string_view::npos) {
    base = item.substr(0, slash);
    auto step_value = read_digits(item.substr(slash + 1));
    if (!step_value) return fail(fmt::format("{}: step \"{}\" is not a number", spec.label, item.substr(slash + 1)));
    if (*step_value == 0) return fail(fmt::format("{}: a step must be at least 1", spec.label));
    step = *step_value;
    stepped = true;
  }
  // read_field handles a lone "?" before any item is read, so one seen here came with a list or a
  // step, as in "?,MON" or "?/2".
  if (base == "?") return fail(fmt::format("{}: \"?\" must stand alone", spec.label));

  int first = 0;
  int last = 0;
  if (base == "*") {
    first = spec.low;
    last = spec.star_high;
  } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
    // The split is at the first dash, so "-1" has an empty left bound and "SUN-SAT-MON" leaves
    // "SAT-MON" as a right bound that no table holds.
    auto from = read_value(spec, base.substr(0, dash), false);
    if (!from) return fail(from.error());
    auto to = read_value(spec, base.substr(dash + 1), true);
    if (!to) return fail(to.error());
    if (*from > *to) return fail(fmt::format("{}: range {} runs backwards", spec.label, base));
    first = *from;
    last = *to;
  } else {
    auto value = read_value(spec, base, false);
    if (!value) return fail(value.error());
    first = *value;
    last = stepped ? spec.star_high : *value;
    // Needed for a day of week such as "7/2": it starts at 7, past star_high 6, and would
    // otherwise match nothing. It now matches Sunday alone.
    if (last < first) last = first;
  }
  // A step wider than the range marks just the first value. The sum cannot overflow, as v is at
  // most 2099 and a step at most nine digits long.
  for (int v = first; v <= last; v += step) set[static_cast<std::size_t>(v - spec.low)] = true;
  return {};
}

struct FieldValues {
  std::vector<bool> set;  // index 0 = spec.low
  bool any = false;       // written "*" or "?"
};

Result<FieldValues> read_field(const FieldSpec& spec, std::string_view text) {
  FieldValues out;
  out.set.assign(static_cast<std::size_t>(spec.high - spec.low + 1), false);
  if (text == "?") {
    if (!spec.allows_any)
      return fail(fmt::format("{}: \"?\" is allowed only for the day of month and the day of week", spec.label));
    // Every slot is set, so a "?" field passes any day when matches_day combines the two day
    // fields with "and".
    out.set.assign(out.set.size(), true);
    out.any = true;
    return out;
  }
  out.any = text == "*";
  std::size_t start = 0;
  while (true) {
    // After a trailing comma, start equals the text's length; substr allows that and gives an
    // empty item, which add_item refuses.
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (auto st = add_item(spec, item, out.set); !st) return fail(st.error());
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The offset turns an index into a bit number: day 1 sits at index 0 and goes to bit 1. Set
// indexes plus the offset must stay below N, or bitset::set throws.
template <std::size_t N>
void store(const FieldValues& values, int offset, std::bitset<N>& bits) {
  for (std::size_t i = 0; i < values.set.size(); ++i)
    if (values.set[i]) bits.set(i + static_cast<std::size_t>(offset));
}

std::optional<std::string_view> shorthand(std::string_view word) {
  if (equal_ignoring_case(word, "@hourly")) return "0 0 * * * ? *"sv;
  if (equal_ignoring_case(word, "@daily")) return "0 0 0 * * ? *"sv;
  if (equal_ignoring_case(word, "@weekly")) return "0 0 0 ? * SUN *"sv;
  return std::nullopt;
}

}  // namespace

// An unrestricted field has all its values set, so "and" leaves the decision to the other field.
// The day must be below 32, as the bitset's operator[] does not check its index.
bool Schedule::matches_day(std::chrono::year_month_day date) const {
  const bool dom = days_of_month[static_cast<unsigned>(date.day())];
  const bool dow = days_of_week[std::chrono::weekday(std::chrono::sys_days(date)).c_encoding()];
  if (!any_day_of_month && !any_day_of_week) return dom || dow;
  return dom && dow;
}

Result<Schedule> parse(std::string_view expression) {
  std::vector<std::string_view> fields = split_fields(expression);
  // Only a lone word is looked up; "@daily 5" has two fields and fails on the field count.
  if (fields.size() == 1 && fields[0].starts_with('@')) {
    auto expanded = shorthand(fields[0]);
    if (!expanded) return fail(fmt::format("unknown shorthand \"{}\" (known: @hourly, @daily, @weekly)", fields[0]));
    // The new views point into string literals, so they stay valid after this block.
    fields = split_fields(*expanded);
  }
  if (fields.empty()) return fail("empty expression");
  if (fields.size() != 7)
    return fail(fmt::format(
        "expected 7 fields (second minute hour day-of-month month day-of-week year), found {}", fields.size()));

  Schedule s;
  const FieldSpec* specs[] = {&kSecond, &kMinute, &kHour, &kDayOfMonth, &kMonth, &kDayOfWeek, &kYear};
  FieldValues values[7];
  for (std::size_t i = 0; i < 7; ++i) {
    auto read = read_field(*specs[i], fields[i]);
    if (!read) return fail(read.error());
    values[i] = std::move(*read);
  }
  store(values[0], 0, s.seconds);
  store(values[1], 0, s.minutes);
  store(values[2], 0, s.hours);
  store(values[3], 1, s.days_of_month);
  store(values[4], 1, s.months);
  // 7 is another name for Sunday.
  if (values[5].set[7]) values[5].set[0] = true;
  // Must follow the merge above: shrinking first would lose a written 7, and keeping index 7 would
  // make store set a bit outside the seven of days_of_week.
  values[5].set.resize(7);
  store(values[5], 0, s.days_of_week);
  store(values[6], 0, s.years);
  s.any_day_of_month = values[3].any;
  s.any_day_of_week = values[5].any;
  return s;
}

}  // namespace orv::cron
