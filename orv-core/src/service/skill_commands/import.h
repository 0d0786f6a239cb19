// `skill import`: a skill written elsewhere (a folder of this system, a
// Claude Code command or subagent, a Hermes skill, any markdown file, or the
// address of a raw markdown file) adapted and written to
// <skills>/imported/<name>/ with the source folder's companion folders and
// actions.json, then the trigger sync. A fetched file is staged in a private
// folder made for this run (mode 0700) and removed on every way out; nothing
// but the fetched file is taken from there. Nothing of the skill is run.
// One import of a name at a time.
#pragma once

#include <filesystem>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// Imports `source` (the argument as typed) below `skills_root`; the report
// and the sync's go to `out`, the sync's result is the import's. Errors:
// "URL fetch failed: {}", "source dir has no SKILL.md: {}", "source not
// found: {}", the adaptation's, "skill '{}' already installed — uninstall
// first", "destination already exists: {}", the file system's, the sync's.
Status import_skill(db::Database& db, const std::filesystem::path& skills_root, std::string_view source,
                    const TextSink& out);

}  // namespace orv::skill_commands
