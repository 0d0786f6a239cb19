// When a cron schedule fires next, on the clock of a time zone.
//
// The schedule is matched against the zone's wall clock in whole seconds.
// Around daylight-saving changes:
// - a matching time the clock skips (spring forward) fires once, at the
//   instant the clock jumps: 02:30 on a night that goes from 02:00 to 03:00
//   runs at 03:00;
// - a matching time the clock shows twice (fall back) fires at its first
//   occurrence only, unless the hour field matches every hour: such
//   schedules ("*/15 minutes", "@hourly") keep their pace through the
//   repeated stretch and fire in both passes.
//
// Reentrant; reads no clock of its own.
#pragma once

#include <optional>

#include "cron/schedule.h"
#include "user_time/zone.h"

namespace orv::cron {

// The first instant strictly after `base` at which `schedule` fires in
// `zone` (UTC when nullopt); nothing when no instant up to the end of the
// schedule's year range matches (a year in the past, February 30th). The
// search begins at the whole second after `base`, so the result is always
// a whole second.
std::optional<user_time::UtcDateTime> next_after(const Schedule& schedule, user_time::UtcDateTime base,
                                                 const std::optional<user_time::UserZone>& zone);

}  // namespace orv::cron
