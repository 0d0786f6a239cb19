// Creating a scheduled task from a schedule text as people write it
// ("every 15m", "in 4h", "0 5 * * *"), and the next run that goes with it.
// The task row itself is Database::add_scheduled_task's (db/database.h).
//
// So far the kinds "every", "in" and "cron" are timed; "at" is recognised
// and stored as such but refused until the scheduler reads clock times.
// Reentrant; keeps no state.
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
namespace orv::sqlite {
class Connection;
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

// A configuration value or stored schedule cleaned the way a `.env` value
// is read: trimmed; a text opening with a quote that closes later keeps only
// what lies between the two; otherwise cut at the first " #" (or, when there
// is none, the first tab "#"), and a text that starts with "#" is empty;
// trimmed again.
std::string clean_schedule_text(std::string_view text);

// The zone text to store with a task of `kind`: "@user" by default for "at"
// and "cron", nothing for the durations (which refuse a zone); "@user" or an
// exact IANA zone name otherwise.
Result<std::optional<std::string>> default_schedule_timezone(
    std::string_view kind, std::optional<std::string_view> timezone);

// The next run of `schedule` of `kind` after `base` in `zone` (UTC when
// nullopt).
Result<user_time::UtcDateTime> next_run(std::string_view schedule, std::string_view kind,
                                        user_time::UtcDateTime base,
                                        const std::optional<user_time::UserZone>& zone);

// The stored form of an instant: "%Y-%m-%dT%H:%M:%S%.3fZ" in UTC, 24
// characters, so that text order is time order.
std::string instant_text(user_time::UtcDateTime t);

// Adds the task with its first run computed from now; a name that an
// enabled task holds is refused with "Query returned no rows".
Result<std::int64_t> add_task(db::Database& db, std::string_view name,
                              std::string_view schedule_text, std::string_view payload,
                              std::string_view payload_type, bool one_shot,
                              std::optional<std::string_view> timezone);

// add_task as one step of a write transaction the caller opened on the core
// database's connection (under its lock): the row is inserted there, so it
// stays or goes with the rest of the transaction.
Result<std::int64_t> add_task_on(sqlite::Connection& c, std::string_view name,
                                 std::string_view schedule_text, std::string_view payload,
                                 std::string_view payload_type, bool one_shot,
                                 std::optional<std::string_view> timezone);

}  // namespace orv::scheduler
