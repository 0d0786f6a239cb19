// The daily check-in's row of `scheduled_tasks`: created at noon (in the
// cloud stack at the member's own minute between 11:45 and 12:15), moved off
// the weekday-only schedules of earlier releases, and otherwise left as the
// person set it. Pure apart from the database; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::worker {

struct CheckinOutcome {
  std::string schedule;  // the schedule now stored
  std::string action;    // "created", "moved from weekdays to every day", ...
  std::int64_t id = 0;   // the new task's id
  friend bool operator==(const CheckinOutcome&, const CheckinOutcome&) = default;
};

// Creates or moves the task named "daily-checkin"; nothing when there is
// nothing to do (a disabled row, the wanted schedule, a schedule the person
// chose). A move deletes every row of the name and creates the new one in
// one write transaction, so a failed create keeps the old row.
Result<std::optional<CheckinOutcome>> seed_daily_checkin(db::Database& db, bool cloud,
                                                         const std::optional<std::string>& member);

// "M H * * *" at the member's minute (FNV-1a 64 of the trimmed id, modulo
// 31, from 11:45 to 12:15); "0 12 * * *" without a member or with an empty
// one. The weekday form has "1-5" for its last field.
std::string member_checkin_schedule(const std::optional<std::string>& member);
std::string member_weekday_checkin_schedule(const std::optional<std::string>& member);

}  // namespace orv::worker
