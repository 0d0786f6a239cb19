// The rows of the skill-console query as JSON objects: one object per row
// of the twelve columns id, name, display_name, is_active, delivery_mode,
// prefer_model, history_window, ephemeral, schedule_cron,
// schedule_timezone, created_at, conversation_id (in that order), each
// object keyed by the column's name (keys sorted, as generic JSON keeps
// them). Pure over the statement it is given.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "util/error.h"

namespace orv::sqlite {
class Statement;
}

namespace orv::skill_commands {

// Steps `rows` to its end and turns each row into its object: integers for
// id and history_window, booleans (true only for 1) for is_active and
// ephemeral, "console" for a NULL delivery_mode, null for the other NULL
// texts. The first error (a step, or a column of a type that does not fit,
// such as a NULL display_name) is the result; rows read before it are
// dropped.
Result<std::vector<nlohmann::json>> console_rows(sqlite::Statement& rows);

}  // namespace orv::skill_commands
