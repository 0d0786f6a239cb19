// `skill uninstall`: a skill's folder moved to archive/disabled-skills/
// beside the skills folder, and the rows that route to it and find it
// (its load-skill triggers at every priority, its registry row and its
// description embeddings) deleted. Thread-safe as the Database is; the
// move and the deletes are not one unit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// Archives skill `name` found below `skills_root` and drops its rows.
// Errors: "refusing unsafe skill name {}", "skill '{}' not found",
// "refusing to archive the skills folder itself: {}", "skills root has no
// parent: {}", "archive destination already exists: {}", "rename {} → {}
// failed: {}", "intent_mappings prune failed: {}", "skills_registry prune
// failed: {}", the finder's, the file system's or the sink's.
Status uninstall(db::Database& db, const std::filesystem::path& skills_root, std::string_view name,
                 const TextSink& out);

}  // namespace orv::skill_commands
