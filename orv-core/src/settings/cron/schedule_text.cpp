// Widening cron schedule texts to seven fields, and timing them.
#include "cron/schedule_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cron/fields.h"
#include "cron/next.h"
#include "cron/schedule.h"
#include "util/text.h"

namespace orv::cron {
namespace {

// Brings cron texts of several lengths to a form parse accepts, then asks next_after for the first
// run. Five-field texts gain a second and a year, and their day-of-week numbers become names, list
// item by list item; six-field texts gain only a year. Texts that fit no known form go through
// trimmed, so that parse is the one place that refuses them. Index 7 of this table repeats Sunday,
// so both of its numbers give one name.
constexpr std::array<std::string_view, 8> kDayByNumber = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// An unsigned decimal with an optional "+"; values past 7 all read as 8,
// since only 0 to 7 name a day.
std::optional<std::uint32_t> read_day_number(std::string_view text) {
  // With the sign dropped here, "+1" in a five-field text becomes MON, while parse itself refuses
  // "+1".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The cap also prevents overflow: "12" goes 1, then 8, and further digits keep it at 8 however
    // long the text is.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 8);
  }
  return value;
}

std::string day_base(std::string_view base) {
  if (const auto dash = base.find('-'); dash != std::string_view::npos) {
    const std::string_view left = base.substr(0, dash);
    const std::string_view right = base.substr(dash + 1);
    const auto from = read_day_number(left);
    const auto to = read_day_number(right);
    // Names, empty text and numbers past 7 are returned as written, so parse judges them and its
    // message quotes what the user typed.
    if (!from || *from > 7 || !to || *to > 7) return std::string(base);
    // Naming Sunday on its own keeps "5-7" Friday to Sunday whatever a
    // parser takes 7 to mean.
    if (right == "7" && left != "0") return fmt::format("{}-SAT,SUN", kDayByNumber[*from]);
    // "1-5" becomes "MON-FRI". "0-7" also ends here as "SUN-SUN", which parse reads as 0 to 7, the
    // whole week.
    return fmt::format("{}-{}", kDayByNumber[*from], kDayByNumber[*to]);
  }
  if (const auto n = read_day_number(base); n && *n <= 7) return std::string(kDayByNumber[*n]);
  return std::string(base);
}

// "1-5/2" becomes "MON-FRI/2". For "5-7/2" the named form would be "FRI-SAT,SUN/2", where the step
// applies to SUN alone.
std::string day_item(std::string_view item) {
  const auto slash = item.find('/');
  if (slash == std::string_view::npos) return day_base(item);
  const std::string_view base = item.substr(0, slash);
  const std::string_view step = item.substr(slash + 1);
  const std::string named = day_base(base);
  // A list cannot carry a step: keep the numbers as written.
  if (named.find(',') != std::string::npos) return fmt::format("{}/{}", base, step);
  return fmt::format("{}/{}", named, step);
}

// Commas are copied as they stand, so "1,,3" becomes "MON,,WED" and parse still sees the empty
// item.
std::string day_of_week_field(std::string_view field) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = field.find(',', start);
    out += day_item(field.substr(start, comma == std::string_view::npos ? field.npos : comma - start));
    if (comma == std::string_view::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string to_seven_fields(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  const std::string lower = util::to_lower(trimmed);
  if (lower == "@daily" || lower == "@weekly" || lower == "@hourly") return lower;

  const std::vector<std::string_view> f = split_fields(trimmed);
  if (f.size() == 5) {
    if (f[0] == "0" && f[1] == "*" && f[2] == "*" && f[3] == "*" && f[4] == "*") return "@hourly";
    // "30 9 * * 1" becomes "0 30 9 * * MON *".
    const std::string day_of_week = f[4] == "*" ? std::string("?") : day_of_week_field(f[4]);
    return fmt::format("0 {} {} {} {} {} *", f[0], f[1], f[2], f[3], day_of_week);
  }
  // Six fields are taken to start with the second; the day of week keeps its numbers.
  if (f.size() == 6) return fmt::format("{} *", trimmed);
  return std::string(trimmed);
}

// Both failures quote the text as given, not its widened form. A well-formed text can still fail:
// "0 0 30 2 *" parses, but no year has a February 30th.
Result<user_time::UtcDateTime> next_run_for_text(std::string_view text, user_time::UtcDateTime base,
                                                 const std::optional<user_time::UserZone>& zone) {
  auto schedule = parse(to_seven_fields(text));
  if (!schedule) return fail(schedule.error().context(fmt::format("invalid cron: {}", text)));
  auto next = next_after(*schedule, base, zone);
  if (!next) return fail(fmt::format("no upcoming run for cron: {}", text));
  return *next;
}

}  // namespace orv::cron
