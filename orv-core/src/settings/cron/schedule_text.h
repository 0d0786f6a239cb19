// Schedule texts of the kind "cron" as people write them: the classic five
// fields, six fields with seconds, seven fields, or a shorthand word. They
// are widened to the seven-field form `cron::parse` reads, then timed.
//
// Reentrant; keeps no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::cron {

// The seven-field expression for `text` (trimmed first):
// - "@daily", "@weekly", "@hourly" in any letter case: that word in lower case;
// - five fields: "0 * * * *" is "@hourly"; otherwise "0" seconds and a year
//   of "*" are added, and the day of week becomes "?" when it is "*", or has
//   its numbers rewritten as day names (0 and 7 Sunday), so
//   "0 9 * * 1-5" gives "0 0 9 * * MON-FRI *" and "5-7" gives "FRI-SAT,SUN";
// - six fields: the text followed by " *";
// - anything else: the text as it is, for the parser to judge.
std::string to_seven_fields(std::string_view text);

// The next run of a "cron" schedule text strictly after `base` in `zone`
// (UTC when nullopt). Fails with "invalid cron: {text}" over the parser's
// error, or "no upcoming run for cron: {text}" when nothing matches any more.
Result<user_time::UtcDateTime> next_run_for_text(std::string_view text, user_time::UtcDateTime base,
                                                 const std::optional<user_time::UserZone>& zone);

}  // namespace orv::cron
