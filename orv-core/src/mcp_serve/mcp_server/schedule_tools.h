// The schedule tools an assistant uses on the person's scheduled tasks:
// qc_schedule_add, qc_schedule_list, qc_schedule_cancel, qc_schedule_pause
// and qc_schedule_resume, over `scheduled_tasks` of the core database. Each
// answers one line (the listing a table) of text meant to be read back to
// the person; refusals the person can act on are such text too.
//
// Stateless; thread-safe (each statement holds the database handle's lock).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_server {

struct ServerContext;

// Adds a task of payload type "query" through the scheduler. Fails only when
// "query" or "schedule" is missing; the scheduler's refusals are answers.
Result<nlohmann::json> tool_schedule_add(const nlohmann::json& arguments,
                                         const ServerContext& context);

// Every task, paused ones included, as a table on the person's clock.
Result<nlohmann::json> tool_schedule_list(const nlohmann::json& arguments,
                                          const ServerContext& context);

// The task by "id" or "name", deleted; never fails.
Result<nlohmann::json> tool_schedule_cancel(const nlohmann::json& arguments,
                                            const ServerContext& context);

// The task by "id" or "name", switched off or on; never fail.
Result<nlohmann::json> tool_schedule_pause(const nlohmann::json& arguments,
                                           const ServerContext& context);
Result<nlohmann::json> tool_schedule_resume(const nlohmann::json& arguments,
                                            const ServerContext& context);

// UPDATE of the task's `enabled` flag; succeeds whether or not a row matched.
Status set_scheduled_task_enabled(db::Database& db, std::int64_t id, bool enabled);

}  // namespace orv::mcp_server
