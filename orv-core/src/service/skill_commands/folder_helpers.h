// Finding skill files below a folder, telling a skill file by its name, and
// copying a skill folder, for the skill commands. Nothing here prints; safe on
// any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::skill_commands {

// Every "SKILL.md" below `root` as skills_executor::find_skill_md_paths
// finds them, paths with a component ".fork-base" left out (the upstream
// copies kept inside forks).
Result<std::vector<std::filesystem::path>> find_skill_md_files(const std::filesystem::path& root);

// True when the path's last component is valid UTF-8 and equals "SKILL.md"
// ignoring ASCII letter case; false for a path without a file name.
bool is_skill_md(const std::filesystem::path& path);

// Copies `source` into `destination` (created with its parents when
// missing), folders by recursion (links followed), files over existing ones;
// nothing skipped. The first file-system error ends the copy and is the
// result; what was copied before it stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace orv::skill_commands
