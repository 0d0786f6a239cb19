// Finding the project folder (the install).
//
// Three rules, each used in its own place: the runner's rule at start-up
// (never walks up), `resolve_project_root` for handlers (walks up to a marked
// folder), and `resolve_install_root` (prefers a working folder that looks
// like an install).
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::project {

// True when the folder holds one of the markers: an `orv-core.exe` (or, on
// this platform, `orv-core`) entry, a `.orv` folder, an `orv-core.db` entry
// or a `.node` folder. An empty path is never a project root.
bool is_project_root(const std::filesystem::path& folder);

// The start-up rule: ORV_PROJECT_PATH, else the build tree's root for an
// executable under target/release, else the executable's folder when it
// holds orv-core.db, else the working folder. `exe` is the running
// executable's path.
Result<std::filesystem::path> runner_project_root(const std::filesystem::path& exe);

// Never fails; may write one warning line to standard error.
std::filesystem::path resolve_project_root();
std::filesystem::path resolve_install_root();

}  // namespace orv::project
