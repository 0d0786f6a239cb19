// Chasing overdue commitments: at the start of a lane run, re-arm the
// reminders of a few overdue open commitments, spread 20 minutes apart,
// within local working hours (09:00 to 16:59) and under a daily cap (2 on
// weekdays, 1 at weekends), for up to 7 days past due and at most once a
// day per loop. Never fails the run: problems are logged under
// "[commitments]".
#pragma once

#include <cstdint>

#include "user_time/zone.h"

namespace orv::db {
class Database;
}

namespace orv::commitments {

// Chases what is due for chasing at `now` (UTC) on `zone`'s clock; returns
// how many loops this step chased.
std::uint32_t chase_overdue(db::Database& db, user_time::UtcDateTime now,
                            const user_time::UserZone& zone);

}  // namespace orv::commitments
