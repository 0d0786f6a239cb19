// Finding skill files below a folder, telling a skill file by its name, and
// copying a skill folder, for the skill commands. Nothing here prints; safe on
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::skill_commands {

// Every "SKILL.md" below `root` as skills_executor::find_skill_md_paths
// finds them, paths with a component ".fork-base" left out (the upstream
// copies kept inside forks).
Result<std::vector<std::filesystem::path>> find_skill_md_files(const std::filesystem::path& root);

// The SKILL.md of skill `name` below `root`: the first file, in the
// finder's order, whose front-matter `name` is the string `name` exactly or
// whose folder is named `name`; nothing when none is. A file whose front
// matter does not read is judged by its folder alone. The finder's error is
// the result.
Result<std::optional<std::filesystem::path>> find_skill_by_name(const std::filesystem::path& root,
                                                                 std::string_view name);

// True when the path's last component is valid UTF-8 and equals "SKILL.md"
// ignoring ASCII letter case; false for a path without a file name.
bool is_skill_md(const std::filesystem::path& path);

// Copies `source` into `destination` (created with its parents when
// missing), folders by recursion (links followed), files over existing ones;
// nothing skipped. A folder link back to a folder being copied stops the
// copy with "link loop at {path}". The first file-system error ends the copy
// and is the result; what was copied before it stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace orv::skill_commands
