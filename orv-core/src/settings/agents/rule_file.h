// Which files of an assistant host's folder are its rule files: the known
// rule-file names, in the scanned folder itself or one folder down. Reads
// nothing but the paths it is given; thread-safe.
#pragma once

#include <filesystem>

namespace orv::agents {

// Whether `entry`, a path found while scanning `scanned`, is a rule file
// within reach: its file name is exactly one of "SOUL.md", "QWEN.md",
// "AGENT.md", "AGENTS.md", "agents.md", "CLAUDE.md", "GEMINI.md" or
// ".cursorrules" (letter case counts), and it lies under `scanned` (whole
// components compared) at most one folder down. False for a missing or
// ill-formed (not UTF-8) file name and for a path outside `scanned`.
bool is_rule_file(const std::filesystem::path& scanned, const std::filesystem::path& entry);

}  // namespace orv::agents
