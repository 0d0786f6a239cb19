// The person's time zone and the time texts built on it. Everything stored
// is UTC ("%Y-%m-%d %H:%M:%S"); everything shown to the person or read from
// what they type is on their clock.
//
// All functions are thread-safe and none fails: those that can find nothing
// return nothing. Functions that use the current time read the system clock
// at the call. A missing zone (`std::nullopt` where a zone is optional)
// means UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::user_time {

// The person's zone: ORV_TZ when it names a zone, else the gateway console's
// `user.timezone` setting when it names one, else the system zone. Resolved
// at most once a minute per process; a change of either source shows within
// 60 seconds.
UserZone user_tz();

LocalDateTime utc_to_local(UtcDateTime utc);
std::optional<UtcDateTime> local_to_utc(LocalDateTime local);

// The current time on the person's clock, and texts of it.
LocalDateTime now_in_user_tz();
unsigned current_hour();                       // 0 to 23
std::string today_text();                      // "%Y-%m-%d"
std::string month_text();                      // "%Y-%m"
std::string format_now(std::string_view pattern);  // e.g. "%Y-%m-%d %H:%M"

// The local date `n` days before now, "%Y-%m-%d": counted back from the
// local date, not the UTC one. Results are kept within 0001-01-01 to
// 9999-12-31.
std::string date_days_ago(std::int64_t n);
std::string date_days_ago(LocalDateTime local_now, std::int64_t n);

// What a person typed, as a UTC instant: RFC 3339 with an offset as it
// stands; else a local date-time ("%Y-%m-%d %H:%M[:%S]", "T" or a space) or
// a date alone (meaning 09:00) on `zone`'s clock. A clock time skipped by a
// daylight-saving change moves one hour later; one that occurs twice means
// the earlier instant.
std::optional<UtcDateTime> parse_user_datetime(std::string_view text,
                                               const std::optional<UserZone>& zone);

// A stored time text as written (stored texts are UTC): the plain and "T"
// forms, with or without a fraction, or RFC 3339 with an offset.
std::optional<UtcDateTime> parse_db_datetime(std::string_view text);

// A stored "%Y-%m-%d %H:%M:%S" text shown on the person's (or `zone`'s)
// clock in the same form; any other text comes back unchanged.
std::string utc_text_to_local(std::string_view text);
std::string utc_text_to_local(std::string_view text, const UserZone& zone);

// A schedule's zone name: none is UTC, "@user" the person's zone, an IANA
// name that zone. Any other name gives UTC after one "[scheduler]" line on
// standard error naming the task (or "a schedule").
std::optional<UserZone> parse_timezone(std::optional<std::string_view> name,
                                       std::optional<std::int64_t> task_id);

}  // namespace orv::user_time
