// Schedule texts as people write them ("every 15m", "in 4h", "at 09:00",
// "at 2026-03-01 09:00", "0 5 * * *") and the next run instant each gives,
// in the zone the task follows. The kinds are the stored `schedule_type`
// words "every", "in", "at" and "cron".
//
// Reentrant; keeps no state. Only next_run_for_task touches the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// The kind of a schedule text and the schedule stored for it: "every",
// "at" or "in" when the text (trimmed, in lower case) begins with that word
// and a blank, the rest then trimmed and lower-cased; else "cron" with the
// text exactly as given.
struct KindedSchedule {
  std::string kind;
  std::string schedule;

  friend bool operator==(const KindedSchedule&, const KindedSchedule&) = default;
};
KindedSchedule split_schedule_text(std::string_view text);

// A stored schedule cleaned before it is read: trimmed; a text opening with
// a quote that closes later keeps only what lies between the two; otherwise
// cut at the first " #" (or, when there is none, the first tab "#"), and a
// text that starts with "#" is empty; trimmed again.
std::string clean_schedule_text(std::string_view text);

// The zone text to store with a task of `kind`: "@user" by default for "at"
// and "cron", nothing for the durations (which refuse a zone); "@user" or an
// exact IANA zone name otherwise.
Result<std::optional<std::string>> default_schedule_timezone(
    std::string_view kind, std::optional<std::string_view> timezone);

// The next run of `schedule` of `kind` after `base` in `zone` (UTC when
// nullopt). "every" adds a positive duration, "in" a duration (60 minutes
// when it does not read), "at" finds the next wall-clock time or takes an
// absolute instant that must lie after `base`, "cron" the next match
// strictly after `base`.
Result<user_time::UtcDateTime> next_run(std::string_view schedule, std::string_view kind,
                                        user_time::UtcDateTime base,
                                        const std::optional<user_time::UserZone>& zone);

// The stored form of an instant: "%Y-%m-%dT%H:%M:%S%.3fZ" in UTC, 24
// characters, so that text order is time order.
std::string instant_text(user_time::UtcDateTime t);

// The next run from now in the `next_run_at` form, the zone text resolved
// as a schedule's ("a schedule" in its warning); nothing when any step
// fails.
std::optional<std::string> next_run_at(std::string_view schedule, std::string_view kind,
                                       std::optional<std::string_view> timezone);

// The next run of a stored task after `now`, in the zone its `timezone`
// column names. On failure writes "[scheduler] task {id}: cannot compute
// next run from schedule {schedule} ({kind}): {error chain}" to standard
// error and returns the error.
Result<user_time::UtcDateTime> next_run_for_task(db::Database& db, std::int64_t id,
                                                 std::string_view schedule, std::string_view kind,
                                                 user_time::UtcDateTime now);

// A switch that defaults to on: off only for "0", "no", "off" or "false"
// (trimmed, any letter case).
bool flag_text_on(std::optional<std::string_view> text);

}  // namespace orv::scheduler
