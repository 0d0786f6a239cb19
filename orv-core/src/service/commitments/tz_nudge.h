// The time-zone nudge: when reminders are being armed against the machine's
// own zone because the person never set one, leave them an inbox message in
// board.db ("commitment_tz") asking them to, at most once per 24 hours.
#pragma once

#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::commitments {

// Where the person's zone came from, as the lane reports it: "host" for the
// machine's own zone, "user.timezone" for one configured (ORV_TZ or the
// gateway setting).
std::string_view tz_source(const user_time::UserZone& zone);

// True when a nudge was written, false when none was needed (a configured
// zone, or a nudge in the last 24 hours). Opens an existing board.db only:
// a missing file is the error "open board.db for the timezone nudge".
Result<bool> nudge_timezone(user_time::UtcDateTime now, const user_time::UserZone& zone);

}  // namespace orv::commitments
