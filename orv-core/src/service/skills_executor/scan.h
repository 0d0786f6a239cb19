// The walk over the skill folders: the skills folder and the external
// folders of the gateway setting "orv_external_skills_dirs", every SKILL.md
// at any depth, then the older <group>/<name>.md files, at most 1000 skills.
// Uses the executor exclusively (see executor.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "skills_executor/skill_file.h"
#include "util/error.h"

namespace orv::skills_executor {

class SkillsExecutor;

// The most skills one scan hands back.
inline constexpr std::size_t kMaxScannedSkills = 1000;

// The folders to scan, in order: the skills folder when it exists, then each
// existing external folder not already listed (compared component by
// component).
std::vector<std::filesystem::path> skill_roots(const SkillsExecutor& executor);

// Every file named exactly SKILL.md below `root` (the root included), each
// folder's entries in ascending name order, depth first; a folder reached
// twice through links is entered once. Unreadable entries are passed over.
// A root the walk refuses fails with "Glob error: {}".
Result<std::vector<std::filesystem::path>> skill_md_files(const std::filesystem::path& root);

// The files <root>/<folder>/<name>.md other than SKILL.md, in name order.
std::vector<std::filesystem::path> legacy_skill_files(const std::filesystem::path& root);

// Indexes every skill file of every root into the registry and the map and
// returns the loadable ones in the order found (at most kMaxScannedSkills;
// another platform's skills and drafts are registered but left out). Never
// deactivates a registry row.
Result<std::vector<Skill>> scan_skill_dirs(SkillsExecutor& executor);

}  // namespace orv::skills_executor
