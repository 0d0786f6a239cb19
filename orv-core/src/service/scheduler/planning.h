// The planning step of autonomous tasks: the plan file, a few recent
// memories and the presence summary go to the LLM, which answers with the
// one next task and, optionally, when to run again (kinds.h declares the
// step itself). Keeps no state between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scheduler/kinds.h"

namespace orv::scheduler {

// The planner's answer read line by line: the last "TASK:" line (trimmed;
// blank counts as no task) and the last "SCHEDULE:" line without its
// "qo 'autonomous continue'" or "qo 'self improve'" prefix (an empty rest
// is ignored).
PlanStep read_plan_reply(std::string_view reply);

// ORV_PLANNER_PRESENCE_CHARS within 500..8000, 2500 when unset or unreadable.
std::size_t planner_presence_chars();

// The system prompt of the planning call.
std::string_view planner_system_prompt();

}  // namespace orv::scheduler
