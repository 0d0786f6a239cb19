// Finding the Node.js that runs the gateway and the web surfaces: the copy
// bundled with the install, else a system Node new enough for node:sqlite.
// Reads the file system and PATH, may run a candidate once; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::node_runtime {

// "no bundled Node (.node/node) and no system Node ≥22.13 on PATH
// (node:sqlite is required)".
inline constexpr std::string_view kNoNodeText =
    "no bundled Node (.node/node) and no system Node ≥22.13 on PATH (node:sqlite is required)";

// `<base>/.node/node` when it is a file (its version is not tested); else
// the first `node` on PATH whose `--version` (answered within 5 s) is
// 22.13 or later; else nothing.
std::optional<std::filesystem::path> find_node(const std::filesystem::path& base);

// Whether a `--version` answer ("v22.13.0") names 22.13 or later: white
// space trimmed, leading "v"s dropped, the major and minor pieces read as
// numbers (an unreadable major is 0, a missing or unreadable minor too old).
bool version_accepted(std::string_view answer);

}  // namespace orv::node_runtime
