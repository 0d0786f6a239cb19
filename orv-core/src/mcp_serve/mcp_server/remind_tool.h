// qc_remind: a one-time reminder for the person, stored as a one-shot
// "notify" task whose payload is {"text": …}. The time comes as the person
// said it ("16:30", "4:30", "2025-03-07 16:30", "in 20m"); the answer names
// the exact day and time on the person's clock, for the assistant to repeat.
//
// Stateless; thread-safe. Every outcome, refusals included, is a text result.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_server {

struct ServerContext;

// The reminder at the current instant; never fails.
Result<nlohmann::json> tool_remind(const nlohmann::json& arguments, const ServerContext& context);

// The same at `now`: the twelve-hour reading of "4:30" and the task's name
// ("remind:<ms>", or "remind:<ms>-2", "-3" … when that name is taken) follow
// it. `db` null answers that the reminder could not be set.
nlohmann::json remind_at(db::Database* db, const nlohmann::json& arguments,
                         user_time::UtcDateTime now);

// The schedule text the scheduler is given for `at` (trimmed) at the local
// time `now_local`: a twelve-hour "H:MM" becomes its next date and time,
// then "in …", "at HH:MM" or "at YYYY-MM-DD HH:MM:SS"; nothing when `at`
// is in none of these forms.
std::optional<std::string> reminder_schedule(std::string_view at, bool ambiguous_12h,
                                             user_time::LocalDateTime now_local);

}  // namespace orv::mcp_server
