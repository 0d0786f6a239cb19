// Forks of catalogue skills: `skill fork` copies skills/catalog/<name> into
// skills/forks/<name>, keeps the upstream SKILL.md (and actions.json) in the
// fork's .fork-base as the baseline of later merges, records the origin in
// .fork.json, moves the catalogue copy out of the skills tree and re-syncs
// the triggers; `skill diff` shows how a fork drifted from its baseline
// with the outside `diff -u`. Not synchronised: one fork or diff of a name at
// a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// Success when `name` is one plain folder name (not empty, not "." or "..",
// no "/", "\" or control character); else "refusing unsafe skill name {}".
Status check_skill_folder_name(std::string_view name);

// The same check for a name read from a source, which also refuses a blank
// name and a drive prefix ("C:"): "refusing unsafe skill name {quoted} from
// {from}".
Status check_skill_name_from(std::string_view name, std::string_view from);

// Forks the catalogue skill `name` below `skills_root` (see above) and ends
// with the trigger sync's report; its result is the fork's. Errors: the
// unsafe name, "skill '{}' not installed under skills/catalog/. Install
// first with `orv-core skill install orv.<id>`", "fork already exists at {}",
// the front matter's, the file system's, "skills root has no parent".
Status fork(db::Database& db, const std::filesystem::path& skills_root, std::string_view name,
            const TextSink& out);

// For SKILL.md and actions.json, a "=== {} ===" header and the output of
// `diff -u <baseline> <fork>`, which the program writes to this process's own
// standard output (the sink is written and flushed before it starts).
// Errors: the unsafe name, "no fork at {}", "no baseline at {} — not a
// properly forked skill", or the sink's.
Status diff(const std::filesystem::path& skills_root, std::string_view name, const TextSink& out);

}  // namespace orv::skill_commands
