// The open-loop controls: marking a loop done, dropping it, snoozing it to a
// later time. The one place those actions are carried out, for the daemon's
// `open_loops` command and the `loops` command alike. Every write carries
// the open condition, so a closed loop is never reopened, re-closed or
// snoozed. Thread-safe: each step is one statement under the database lock.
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

namespace orv::commitments {

// The end of a snooze written as `when` ("2h", "snooze for 90 minutes",
// "tomorrow", "tonight", "next week", "fri", ...; nothing or blank means a
// day), as stored UTC text "%Y-%m-%d %H:%M:%S". Durations count from `now`;
// named times are wall-clock times in `zone`. Fails with "I don't know when
// {} is — try `snooze 2h`, `snooze tomorrow` or `snooze friday`" quoting the
// trimmed text as written, also when the local time does not exist.
Result<std::string> resolve_snooze(std::optional<std::string_view> when,
                                   user_time::UtcDateTime now, const user_time::UserZone& zone);

// Applies one control word to loop `id` at the lane clock's present instant
// in the person's zone and returns the sentence for the person:
//   "done" / "close": closed by `by`          → "Closed #{}. ✅"
//   "drop": closed by "drop" (`by` ignored)   → "Dropped #{} — I won't mention it again."
//   "snooze": due at the time `when` names, its reminder replaced
//                                             → "Snoozed #{} until {}." ("Friday 09:00")
// Errors are shown to the person unchanged: "unknown control {} — done |
// snooze <when> | drop", "loop #{} is not open", the snooze-time error, a
// database or arming error (an arming error leaves the snooze written and
// the old reminder removed).
Result<std::string> apply_control(db::Database& db, std::int64_t id, std::string_view action,
                                  std::optional<std::string_view> when, std::string_view by);

}  // namespace orv::commitments
