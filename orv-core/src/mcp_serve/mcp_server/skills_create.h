// qc_skills_create: a console skill written into the gateway's gateway.db
// (its row, its conversation tab and the binding between them), with an
// optional cron schedule in the core database and a dry run by the gateway.
//
// Nothing is written for a call that fails: the schedule's zone and cron
// text are checked before any row, and the name check, the cap, the
// required tools, the self principal and the three rows share one write
// transaction on gateway.db, so two creations of one name cannot both pass.
// Blocks for the dry run (up to ORV_SKILL_DRYRUN_TIMEOUT_SECS). Thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// Answers the text "✅ Created skill `{name}` (id={id}). Console tab is at
// `workbench:skill-console:{name}`. …" with its notes (schedule, delivery,
// history, ephemeral, dry run); a refused call fails with its message.
Result<nlohmann::json> tool_skills_create(const nlohmann::json& arguments, const ServerContext& context);

// The active-skill cap: `soft_cap` (ORV_SKILLS_SOFT_CAP parsed) when given,
// else ORV_SKILL_CONSOLE_MAX_ACTIVE parsed the same way, else nothing (the
// caller then takes 20).
std::optional<std::int64_t> skill_console_max_active(std::optional<std::int64_t> soft_cap);

}  // namespace orv::mcp_server
