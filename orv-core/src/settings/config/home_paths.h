// The home folder and the default workspace folder, as the memory settings
// find them. Reads the environment and the file system afresh on each call;
// safe from any thread while nothing changes the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::config {

// The current user's home folder ($HOME) as text, bytes that do not decode
// replaced by U+FFFD; none when it is unset or empty.
std::optional<std::string> home_text();

// `path` with a leading "~" (the whole text, or "~" before "/") replaced by
// the home folder; a "~" anywhere else is part of a name and stays. Without a
// home folder the leading "~" and its "/" are dropped, leaving a path
// relative to the current folder rather than one under "/".
std::string expand_home(std::string_view path);

// The default workspace folder: ORV_MEMORY_ROOT (home-expanded, unchecked)
// when set; else the first existing `.orv/workspace` under the current folder
// and under the home folder; else `.orv/workspace` under the current folder.
// Creates nothing and never fails.
std::filesystem::path workspace_dir();

}  // namespace orv::config
