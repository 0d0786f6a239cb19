// Age labels: date reading, relative ages and the per-class rules.
#include "memory/age_label.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "memory/chunker.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::age_label {

namespace {

using namespace std::chrono;

// Fixed English abbreviations, indexed by month number minus one, so labels do not depend on the
// locale.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fact tags that grow stale, with the age in days past which they show it.
std::optional<std::int64_t> stale_after(std::string_view tag) {
  // The limits are exclusive, because age_label compares with ">": a DEPENDENCY of 90 days shows
  // nothing, one of 91 shows "3mo ago". Tags match exactly, so "pref" has no limit.
  if (tag == "DEPENDENCY") return 90;
  if (tag == "PREF") return 180;
  if (tag == "DECISION") return 270;
  if (tag == "IDENTITY") return 365;
  return std::nullopt;
}

// "5 Mar", with the year when it is not today's.
std::string day_month(Date date, Date today) {
  // The month must lie in 1 to 12, since it indexes kMonths directly; the dates passed in come
  // from whole day counts, which give valid months.
  std::string out = fmt::format("{} {}", static_cast<unsigned>(date.day()),
                                kMonths[static_cast<unsigned>(date.month()) - 1]);
  if (date.year() != today.year()) out += fmt::format(" {:04}", static_cast<int>(date.year()));
  return out;
}

// The variable is read again on each call, so a change takes effect at once. Values such as
// "false" or an empty text leave the labels on.
bool labels_off() {
  const auto value = env::get("ORV_MEMORY_AGE_LABELS");
  return value && util::trim(*value) == "0";
}

// The instant is shifted to the zone before it is floored to a day; flooring first would give the
// UTC date, which can differ from the person's.
Date today_of(const user_time::UserZone& zone) {
  return Date{floor<days>(zone.to_local(time_point_cast<nanoseconds>(system_clock::now())))};
}

}  // namespace

// Integer division drops the remainder, so 59 days give 59 / 7 = "8w ago" and 364 days give 364 /
// 30 = "12mo ago".
std::string relative_age(std::int64_t days) {
  if (days <= 0) return "today";
  if (days <= 13) return fmt::format("{}d ago", days);
  if (days <= 59) return fmt::format("{}w ago", days / 7);
  if (days <= 364) return fmt::format("{}mo ago", days / 30);
  return fmt::format("{}y ago", days / 365);
}

std::optional<Date> parse_date(std::string_view text, const user_time::UserZone& zone) {
  std::string clean(util::trim(text));
  for (char& ch : clean)
    if (ch == 'T') ch = ' ';
  while (clean.ends_with('Z')) clean.pop_back();
  // Nineteen characters cover "2025-03-05 10:00:00", so a fraction after the seconds falls away
  // before the pattern is tried.
  std::optional<user_time::LocalDateTime> read =
      user_time::read_pattern(std::string_view(clean).substr(0, 19), "%Y-%m-%d %H:%M:%S");
  // A time without seconds fails the first pattern and lands here, where its hours are dropped and
  // it counts as midnight UTC.
  if (!read) read = user_time::read_pattern(std::string_view(clean).substr(0, 10), "%Y-%m-%d");
  if (!read) return std::nullopt;
  return Date{floor<days>(zone.to_local(user_time::as_utc(*read)))};
}

std::optional<Date> parse_date(std::string_view text) {
  return parse_date(text, user_time::user_tz());
}

std::optional<std::string> age_label(std::optional<std::string_view> tag,
                                     std::optional<std::string_view> date,
                                     std::optional<std::string_view> superseded, Date today,
                                     const user_time::UserZone& zone) {
  if (labels_off()) return std::nullopt;
  // Checked before tag and date, so a superseded memory needs neither. If the date does not read,
  // the ordinary rules below apply.
  if (superseded) {
    if (auto until = parse_date(*superseded, zone)) return "true until " + day_month(*until, today);
  }
  if (!date || !tag) return std::nullopt;
  const auto dated = parse_date(*date, zone);
  if (!dated) return std::nullopt;
  // The stored date is taken as the last of seven days, so 16 Mar gives "week of 10 Mar".
  if (*tag == "DIGEST") return "week of " + day_month(Date{sys_days(*dated) - days(6)}, today);

  // Both dates are already on the person's calendar, so this counts day changes and not spans of
  // 24 hours. A date after today gives a negative age.
  const std::int64_t age = (sys_days(today) - sys_days(*dated)).count();
  switch (chunker::tag_class(*tag)) {
    case chunker::TagClass::WorkLog:
      return relative_age(std::max<std::int64_t>(age, 0));
    case chunker::TagClass::Other:
      return std::nullopt;
    case chunker::TagClass::Fact: {
      const auto threshold = stale_after(*tag);
      if (threshold && age > *threshold) return relative_age(age);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> age_label(std::optional<std::string_view> tag,
                                     std::optional<std::string_view> date,
                                     std::optional<std::string_view> superseded) {
  // Read once, so that today and the stored dates are judged in the same zone.
  const user_time::UserZone zone = user_time::user_tz();
  return age_label(tag, date, superseded, today_of(zone), zone);
}

}  // namespace orv::memory::age_label
