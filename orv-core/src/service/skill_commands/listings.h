// The two skill listings of the command line: the skill registry's active
// skills (`list-skills`, `skill list`) and the skill-console skills kept in
// the gateway's own gateway.db (`skill console list`). Both only read.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// The active registry skills by name, all of them or those whose name or
// description holds `filter` (ASCII case ignored): one "  - name:
// description" line each, or with `detailed` the version, description, path
// and required tools of each. "No skills installed." / "No skills found
// matching "x"." when there are none.
Status list_skills(db::Database& db, bool detailed, std::optional<std::string_view> filter,
                   const TextSink& out);

// The skill-console skills of <project>/MCP-servers/orv-console/gateway.db
// (only the active ones unless `all`), with the schedule of a core scheduled
// task named "skill:<name>" over the skill's own; as a JSON array with
// `json`, else as text. No gateway.db: "[]" or a line that says so. The core
// database <project>/orv-core.db is attached read-only; when it cannot be,
// or has no scheduled_tasks, the skills' own schedules are shown.
Status console_list(const std::filesystem::path& project, bool json, bool all, const TextSink& out);

}  // namespace orv::skill_commands
