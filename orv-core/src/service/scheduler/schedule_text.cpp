// Schedule texts: their kind, cleaning, zone text and the next run of each
// kind.
#include "scheduler/schedule_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "cron/schedule_text.h"
#include "db/database.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::scheduler {

namespace {

using std::chrono::minutes;
using user_time::UtcDateTime;

// `chars` is a set of letters, not a suffix: with "hours", the text "2 hours" loses s, r, u, o and
// h in turn and stops at the blank, leaving "2 ". One call thus serves the short and long
// spellings of a unit.
std::string_view strip_trailing(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Base plus a count of minutes, failing rather than leaving the range of
// instants.
Result<UtcDateTime> plus_minutes(UtcDateTime base, std::int64_t amount) {
  // The sum is formed in 128 bits because the product alone can pass 64 bits; the largest amount
  // times 60,000,000,000 nanoseconds still fits. Only after the range check is it narrowed back.
  const __int128 target = static_cast<__int128>(base.time_since_epoch().count()) +
                          static_cast<__int128>(amount) * 60'000'000'000;
  if (target > std::numeric_limits<std::int64_t>::max() ||
      target < std::numeric_limits<std::int64_t>::min())
    return fail(fmt::format("{} minutes from the base leave the range of instants", amount));
  return UtcDateTime(std::chrono::nanoseconds(static_cast<std::int64_t>(target)));
}

// Reads a positive count with a unit of minutes, hours or days and returns minutes: "2 hours"
// becomes 2 times 60, which is 120. A bare number has no unit and fails, as does "5 mins", whose
// ending matches none of the accepted ones.
Result<std::int64_t> every_minutes(std::string_view raw) {
  const std::string text = util::to_lower(util::trim(raw));
  std::string_view t = text;
  std::optional<std::int64_t> amount;
  std::int64_t factor = 1;
  if (t.ends_with("min") || t.ends_with("m")) {
    amount = util::parse_i64(util::trim(strip_trailing(t, "min")));
  } else if (t.ends_with("h") || t.ends_with("hour") || t.ends_with("hours")) {
    amount = util::parse_i64(util::trim(strip_trailing(t, "hours")));
    factor = 60;
  } else if (t.ends_with("d") || t.ends_with("day") || t.ends_with("days")) {
    amount = util::parse_i64(util::trim(strip_trailing(t, "days")));
    factor = 1440;
  }
  // Dividing the limit by the factor tests for overflow before multiplying. This guards only the
  // count of minutes: "99999999999999d" passes here and is refused later by plus_minutes, where
  // the instant would leave its range.
  if (amount && *amount > 0 && *amount <= std::numeric_limits<std::int64_t>::max() / factor)
    return *amount * factor;
  // The wide gap inside both messages is part of their text.
  const std::string gap(26, ' ');
  // Five words or more is the shape of a cron line such as "0 9 * * *", so that mistake gets its
  // own advice.
  if (util::white_space_words(text).size() >= 5)
    return fail(fmt::format(
        "schedule {} looks like a cron expression but schedule_type is 'every' \u2014{}store it "
        "with schedule_type 'cron', or express it as a duration like '2h'",
        util::quoted(text), gap));
  return fail(
      fmt::format("unparseable 'every' schedule {} \u2014 expected a positive duration{}like '5m', "
                  "'2h' or '1d'",
                  util::quoted(text), gap));
}

// Never fails: whatever does not read becomes 60 minutes, so "30" without a unit gives 60.
// Negative amounts are let through, and "-10m" gives -10.
std::int64_t in_minutes(std::string_view raw) {
  const std::string text = util::to_lower(util::trim(raw));
  std::string_view t = text;
  if (t.ends_with("min") || t.ends_with("m"))
    return util::parse_i64(util::trim(strip_trailing(t, "min"))).value_or(60);
  if (t.ends_with("h") || t.ends_with("hour")) {
    auto hours = util::parse_i64(util::trim(strip_trailing(t, "hour")));
    // Both ends are checked because a negative count is allowed here, unlike in every_minutes.
    if (hours && *hours <= std::numeric_limits<std::int64_t>::max() / 60 &&
        *hours >= std::numeric_limits<std::int64_t>::min() / 60)
      return *hours * 60;
  }
  return 60;
}

// An unsigned 32-bit number with an optional "+".
std::optional<std::uint32_t> clock_part(std::string_view text) {
  auto value = util::parse_u64(text);
  // Without this check the cast would wrap: 4294967296 would become 0 and pass for midnight
  // instead of counting as unreadable.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

Result<UtcDateTime> next_at(std::string_view text, UtcDateTime base,
                            const std::optional<user_time::UserZone>& zone) {
  using namespace std::chrono;
  // A full date and time is tried first; only text that is not one is split as a clock time. An
  // instant equal to the base already counts as passed.
  if (auto instant = user_time::parse_user_datetime(text, zone)) {
    if (*instant <= base)
      return fail(fmt::format(
          "absolute `at {}` has already passed \u2014 an absolute instant is a one-shot; use a "
          "future instant, or `at HH:MM` for a daily time",
          text));
    return *instant;
  }
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto colon = text.find(':', from);
    // The last part runs to the end of the text. At least one part is pushed even without a colon,
    // so parts[0] exists.
    parts.push_back(text.substr(from, colon == std::string_view::npos ? colon : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  // An unreadable hour falls back to 9 and an unreadable or absent minute to 0, so "10pm" means
  // 09:00 and "7" means 07:00. Numbers that read but lie outside the clock, such as 24:00, fail
  // below instead.
  const std::uint32_t hour = clock_part(parts[0]).value_or(9);
  const std::uint32_t minute = parts.size() > 1 ? clock_part(parts[1]).value_or(0) : 0;
  if (hour > 23 || minute > 59) return fail(fmt::format("invalid time {}:{}", hour, minute));
  const auto time_of_day = hours(hour) + minutes(minute);

  if (!zone) {
    // Without a zone each day has 24 hours, so a time not strictly after the base moves on by
    // exactly one day.
    const UtcDateTime candidate = floor<days>(base) + time_of_day;
    return candidate > base ? candidate : candidate + days(1);
  }
  // The day is taken on the zone's own calendar: 23:30Z on 9 June is already 10 June in London,
  // and the UTC date would give the wrong day.
  const auto today = floor<days>(zone->to_local(base));
  std::optional<UtcDateTime> candidate = zone->to_utc(today + time_of_day);
  // to_utc gives nothing for a clock time skipped by a daylight-saving change; the next day's
  // occurrence is used then.
  if (!candidate) candidate = zone->to_utc(today + days(1) + time_of_day);
  if (!candidate) return fail(fmt::format("no real instant for {}:{}", hour, minute));
  if (*candidate > base) return *candidate;
  // Tomorrow is converted afresh instead of adding 24 hours, because the zone's offset may change
  // overnight. The fixed 24 hours remain only for a clock time that tomorrow skips: 01:30Z on 28
  // March 2026 in London leads to 01:30Z on the 29th, which the clock there shows as 02:30.
  if (auto tomorrow = zone->to_utc(today + days(1) + time_of_day)) return *tomorrow;
  return *candidate + hours(24);
}

}  // namespace

KindedSchedule split_schedule_text(std::string_view text) {
  const std::string low = util::to_lower(util::trim(text));
  for (std::string_view kind : {"every", "at", "in"}) {
    // The size test comes first so that the index stays in range. The blank is required, so
    // "everyday" is left to cron; as the text is already trimmed, something always follows the
    // blank.
    if (low.size() > kind.size() && low.starts_with(kind) && low[kind.size()] == ' ')
      return {std::string(kind),
              std::string(util::trim(std::string_view(low).substr(kind.size() + 1)))};
  }
  return {"cron", std::string(text)};
}

std::string clean_schedule_text(std::string_view text) {
  std::string_view t = util::trim(text);
  if (!t.empty() && (t.front() == '\'' || t.front() == '"')) {
    // Only the same quote character closes the text, and all that follows it is dropped, comment
    // included. An unclosed quote falls through and is kept as part of the text.
    const auto close = t.find(t.front(), 1);
    if (close != std::string_view::npos) return std::string(util::trim(t.substr(1, close - 1)));
  }
  // The search needs a blank before the "#", so "a#b" stays whole. It also comes before the test
  // for a leading "#", which is why "#a #b" becomes "#a" and not empty.
  auto cut = t.find(" #");
  if (cut == std::string_view::npos) cut = t.find("\t#");
  if (cut != std::string_view::npos) {
    t = t.substr(0, cut);
  } else if (t.starts_with('#')) {
    return {};
  }
  return std::string(util::trim(t));
}

Result<std::optional<std::string>> default_schedule_timezone(
    std::string_view kind, std::optional<std::string_view> timezone) {
  const bool time_of_day = kind == "at" || kind == "cron";
  // A blank zone counts as none given, so a duration accepts "  " but refuses "@user".
  const std::string_view zone = timezone ? util::trim(*timezone) : std::string_view();
  if (zone.empty()) return time_of_day ? std::optional<std::string>("@user") : std::nullopt;
  if (!time_of_day)
    return fail(fmt::format(
        "`{}` names a duration, not a time of day \u2014 a timezone cannot change it", kind));
  if (zone == "@user") return std::optional<std::string>("@user");
  auto named = user_time::UserZone::named(zone);
  if (!named)
    return fail(
        fmt::format("{} is not an IANA timezone name \u2014 use one like `Europe/London`, or omit "
                    "it to follow whoever owns the schedule",
                    util::quoted(zone)));
  return std::optional<std::string>(std::string(named->name()));
}

Result<UtcDateTime> next_run(std::string_view schedule, std::string_view kind, UtcDateTime base,
                             const std::optional<user_time::UserZone>& zone) {
  std::string text = clean_schedule_text(schedule);
  // The stored text may still carry its kind, as in "every 15min". The prefix goes after cleaning,
  // so quotes around the whole text do not hide it, and it must match in letter case.
  if (const std::string prefix = std::string(kind) + " "; text.starts_with(prefix))
    text.erase(0, prefix.size());
  if (kind == "in") return plus_minutes(base, in_minutes(text));
  if (kind == "at") return next_at(text, base, zone);
  if (kind == "cron") return cron::next_run_for_text(text, base, zone);
  if (kind == "every") {
    auto amount = every_minutes(text);
    if (!amount) return fail(amount.error());
    return plus_minutes(base, *amount);
  }
  return fail(fmt::format("unknown schedule_type: {}", kind));
}

std::string instant_text(UtcDateTime t) {
  using namespace std::chrono;
  // Floor drops the finer digits, so .123999 gives .123, and before 1970 it still rounds down,
  // which keeps the time of day from going negative. Nanoseconds in 64 bits reach from 1677 to
  // 2262, so the year has four digits.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss time(ms - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::optional<std::string> next_run_at(std::string_view schedule, std::string_view kind,
                                       std::optional<std::string_view> timezone) {
  const auto zone = user_time::parse_timezone(timezone, std::nullopt);
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto next = next_run(schedule, kind, now, zone);
  if (!next) return std::nullopt;
  return instant_text(*next);
}

Result<UtcDateTime> next_run_for_task(db::Database& db, std::int64_t id, std::string_view schedule,
                                      std::string_view kind, UtcDateTime now) {
  // `stored` has to stay alive through the next call, which gets a view into it.
  const std::optional<std::string> stored = db.get_task_timezone(id);
  const auto zone = user_time::parse_timezone(
      stored ? std::optional<std::string_view>(*stored) : std::nullopt, id);
  auto next = next_run(schedule, kind, now, zone);
  if (!next) {
    const std::string line =
        fmt::format("[scheduler] task {}: cannot compute next run from schedule {} ({}): {}\n", id,
                    schedule, kind, next.error().chain());
    // The line is built first and written in one call by length, so a percent sign in a schedule
    // is plain text.
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return next;
}

bool flag_text_on(std::optional<std::string_view> text) {
  // An absent value means on, and so does an empty one, since only the four off words switch it
  // off.
  if (!text) return true;
  const std::string word = util::to_lower(util::trim(*text));
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

}  // namespace orv::scheduler
