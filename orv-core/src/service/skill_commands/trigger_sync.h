// Skill trigger phrases as keyword routes: the phrase list of a skill's
// front matter, the one write of a trigger row, and the reconciliation of
// the automatic trigger rows of `intent_mappings` with the skill files on
// disk. A trigger row is automatic when it loads a skill (`qc_load_skill`)
// at a priority below 80; those are the only rows these routines write or
// delete. Thread-safe as the Database is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// The priority of the rows a skill file's phrases become.
inline constexpr std::int32_t kFileTriggerPriority = 40;

// The phrases of a `trigger_phrases` sequence, given as the texts of its
// elements (nothing for an element that is not a YAML string): each trimmed
// of white space, without those shorter than 2 bytes, "--" and "TODO". Order
// and duplicates stay.
std::vector<std::string> trigger_phrase_list(std::span<const std::optional<std::string>> items);

// Which rows holding the keyword a trigger write may replace.
enum class TriggerClaim {
  // Any automatic row, whichever skill it loads: the sync reclaims a phrase
  // for the skill that now lists it.
  AnyAutomatic,
  // Only an automatic row of this same skill (its parsed "skill_name",
  // compared exactly): promotion and re-weighting never take a phrase from
  // another skill.
  OwnAutomatic,
};

// Routes `keyword` to the skill loader for `skill_name` at `priority`
// (server "orv-core", execution type "mcp", parameters {"skill_name": ...}),
// but only when no row holds the keyword or the row holding it is automatic
// (of this skill, under OwnAutomatic); a route curated by the person
// (priority 80 or more) or to another tool is left as it is. True when the
// row was written.
Result<bool> register_skill_trigger(db::Database& db, std::string_view keyword,
                                    std::string_view skill_name, std::int32_t priority,
                                    TriggerClaim claim = TriggerClaim::AnyAutomatic);

// Reconciles the automatic trigger rows with the `trigger_phrases` of every
// SKILL.md below `skills_root` (fork baselines left out): inserts new phrases
// at priority 40, reclaims a phrase for the skill that now lists it, deletes
// rows whose skill is gone, and keeps its hands off a phrase whose keyword
// already routes elsewhere. When two skills list one phrase the one whose
// name sorts first (by bytes) gets it. The report goes to `out`; a dry run
// writes nothing to the database. Errors: "skills directory not found: {}",
// "read intent_mappings failed: {}", "delete '{}' failed: {}", "insert '{}'
// for '{}' failed: {}", "reclaim '{}' for '{}' failed: {}", or the sink's.
// The caller passes the install's skills folder (skills_executor::skills_dir):
// the executor's module reads this one, so this one does not reach back.
Status sync_triggers(db::Database& db, const std::filesystem::path& skills_root, bool dry_run,
                     const TextSink& out);

}  // namespace orv::skill_commands
