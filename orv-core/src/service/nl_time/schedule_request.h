// A scheduling sentence ("check my inbox every 2h") split into the
// arguments of the schedule tool: what to run and a schedule text that the
// scheduler reads later. Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/error.h"

namespace orv::nl_time {

// {"name": "scheduled", "query": <task>, "schedule": <when>}: the sentence
// (leading "schedule" words dropped) is split at the first " in ", else
// " every ", else " at "; without any of them the whole sentence is the
// task, run "every 1h". Fails "could not parse query/schedule from '<text>'"
// when no task text is left.
Result<nlohmann::json> parse_schedule_request(std::string_view sentence);

}  // namespace orv::nl_time
