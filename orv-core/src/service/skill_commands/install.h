// `skill install SOURCE`: a local skill folder copied whole into
// <skills>/installed/<name>/, or a catalogue entry's SKILL.md (and
// actions.json) fetched, checked against the index's SHA-256 and written to
// <skills>/catalog/<skill_name>/; either way the trigger sync runs last.
// Nothing of the skill is run. Files written before a failure stay. One
// install of a name at a time.
#pragma once

#include <filesystem>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// True when `source` names a catalogue entry rather than a folder: not
// empty, not starting with "." or "/", no "/" or "\", at least one ".".
bool is_catalog_id(std::string_view source);

// Installs `source` below `skills_root` (a relative folder path is taken from
// the working folder); the report and the sync's go to `out`, the sync's
// result is the install's. Errors (local): "source is not a directory: {}",
// "source does not contain SKILL.md: {}", the front matter's, "source
// SKILL.md frontmatter missing 'name'", "source SKILL.md 'name' is empty".
// Errors (catalogue): "could not fetch catalog index: {}", "catalog index is
// not valid JSON: {}", "catalog index missing 'entries' array", "catalog id
// '{}' not found in index ({} entries)", "catalog entry '{}' missing {key}"
// and "... source.{key} missing", the raw-file base's, "could not fetch
// SKILL.md: {}", "sha256 mismatch for {} — index={}, actual={}". Both:
// "refusing unsafe skill name {} from {}", "skill '{}' already installed —
// uninstall first", "destination already exists: {}", the file system's, the
// sync's.
Status install(db::Database& db, const std::filesystem::path& skills_root, std::string_view source,
               const TextSink& out);

}  // namespace orv::skill_commands
