// The person's zone through the process-wide cache, and the conversions and
// texts that use it.
#include "user_time/user_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "user_time/time_text.h"
#include "user_time/zone_cache.h"
#include "util/text.h"

namespace orv::user_time {
namespace {

using namespace std::chrono;

// Answers questions about the person's clock by fetching their zone from one shared cache and
// converting between UTC instants and local readings. Reading goes from text through the pattern
// readers to a local reading and then to UTC; showing goes the other way. Overloads that take a
// zone or a local time hold the logic, while the shorter ones supply the person's current values.
ZoneCache& process_cache() {
  static ZoneCache cache(process_zone_sources());
  return cache;
}

UtcDateTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::optional<UtcDateTime> to_utc_in(const std::optional<UserZone>& zone, LocalDateTime local) {
  // Without a zone the reading is UTC and a result is certain. With one the result can be empty,
  // for a reading the clock skipped.
  if (!zone) return as_utc(local);
  return zone->to_utc(local);
}

constexpr std::string_view kStored = "%Y-%m-%d %H:%M:%S";

}  // namespace

// The cache is given monotonic time, so setting the system clock does not disturb its sense of
// elapsed time.
UserZone user_tz() { return process_cache().get(steady_clock::now()); }

LocalDateTime utc_to_local(UtcDateTime utc) { return user_tz().to_local(utc); }

std::optional<UtcDateTime> local_to_utc(LocalDateTime local) { return user_tz().to_utc(local); }

LocalDateTime now_in_user_tz() { return utc_to_local(now_utc()); }

unsigned current_hour() {
  const LocalDateTime now = now_in_user_tz();
  // Subtracting the start of the local day leaves the time since midnight; floor rounds downwards
  // for readings before 1970 as well.
  return static_cast<unsigned>(floor<hours>(now - floor<days>(now)).count());
}

std::string today_text() { return format_local(now_in_user_tz(), "%Y-%m-%d"); }

std::string month_text() { return format_local(now_in_user_tz(), "%Y-%m"); }

std::string format_now(std::string_view pattern) {
  // One zone and one instant serve the reading, offset and abbreviation, so the three agree even
  // if a change of offset or setting happens meanwhile.
  const UserZone zone = user_tz();
  const UtcDateTime utc = now_utc();
  // Kept in a named string because format_local() takes only a view of it.
  const std::string abbrev = zone.abbreviation_at(utc);
  return format_local(zone.to_local(utc), pattern, zone.offset_at(utc), abbrev);
}

std::string date_days_ago(std::int64_t n) { return date_days_ago(now_in_user_tz(), n); }

std::string date_days_ago(LocalDateTime local_now, std::int64_t n) {
  // Both limits are day numbers counted from 1970-01-01, the same unit as `today`.
  constexpr std::int64_t kFirst = local_days{year{1} / January / 1}.time_since_epoch().count();
  constexpr std::int64_t kLast = local_days{year{9999} / December / 31}.time_since_epoch().count();
  const std::int64_t today = floor<days>(local_now).time_since_epoch().count();
  std::int64_t target = 0;
  // On overflow the sign of `n` tells which end was passed: a positive `n` goes back to the first
  // date, a negative one on to the last. From day 20210, the smallest int64 overflows and gives
  // 9999-12-31.
  if (__builtin_sub_overflow(today, n, &target)) target = n > 0 ? kFirst : kLast;
  target = std::clamp(target, kFirst, kLast);
  const year_month_day ymd{local_days{days{target}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::optional<UtcDateTime> parse_user_datetime(std::string_view text,
                                               const std::optional<UserZone>& zone) {
  const std::string_view s = util::trim(text);
  // Every accepted form contains a hyphen, so a text such as "10:00" can be refused at once.
  if (s.find('-') == std::string_view::npos) return std::nullopt;
  // Tried first because a text with its own offset names its instant and must not be read on
  // `zone`'s clock.
  if (auto instant = read_rfc3339(s)) return instant;

  std::optional<LocalDateTime> local;
  for (const std::string_view pattern :
       {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M"}) {
    // Each pattern must consume the whole text, so seconds and the separator decide which one
    // fits.
    local = read_pattern(s, pattern);
    if (local) break;
  }
  if (!local) {
    local = read_pattern(s, "%Y-%m-%d");
    if (!local) return std::nullopt;
    *local += hours(9);
  }
  if (auto instant = to_utc_in(zone, *local)) return instant;
  // The clock skipped this time (daylight saving began): the person means
  // the same reading an hour on.
  return to_utc_in(zone, *local + hours(1));
}

std::optional<UtcDateTime> parse_db_datetime(std::string_view text) {
  const std::string_view s = util::trim(text);
  if (auto instant = read_rfc3339(s)) return instant;
  for (const std::string_view pattern :
       {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f"}) {
    // Stored texts are already UTC, so the reading is relabelled, not converted. The fraction
    // needs patterns of its own because `%.f` does not match an absent one.
    if (auto written = read_pattern(s, pattern)) return as_utc(*written);
  }
  return std::nullopt;
}

std::string utc_text_to_local(std::string_view text) { return utc_text_to_local(text, user_tz()); }

std::string utc_text_to_local(std::string_view text, const UserZone& zone) {
  const auto utc = read_pattern(util::trim(text), kStored);
  // Returns the original, not the trimmed view, so an unrecognised text keeps its surrounding
  // spaces.
  if (!utc) return std::string(text);
  return stored_text(zone.to_local(as_utc(*utc)));
}

std::optional<UserZone> parse_timezone(std::optional<std::string_view> name,
                                       std::optional<std::int64_t> task_id) {
  // An empty result stands for UTC, both here and for an unknown name; only the line on standard
  // error tells the two apart.
  if (!name) return std::nullopt;
  if (*name == "@user") return user_tz();
  if (auto zone = UserZone::named(*name)) return zone;
  const std::string who = task_id ? fmt::format("task {}", *task_id) : std::string("a schedule");
  const std::string line = fmt::format(
      "[scheduler] {} names timezone {}, which is not an IANA zone \xE2\x80\x94 resolving in UTC\n",
      who, util::quoted(*name));
  // The line is built in full and written with its explicit length in one call, then flushed so
  // that it shows at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return std::nullopt;
}

}  // namespace orv::user_time
