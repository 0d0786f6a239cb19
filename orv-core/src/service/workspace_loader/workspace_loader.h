// The workspace: the folder of the person's standing context files, and the
// block of their texts that a sentence carries as its bootstrap context.
//
// Rendering the block is not built yet: render_context answers no block, so
// callers run without one. Reads the environment and the file system afresh
// on each call; thread-safe while nothing changes the environment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::workspace_loader {

// The workspace folder: ORV_MEMORY_ROOT ("~" expanded) when set, else the
// first existing `.orv/workspace` under the current folder and then the home
// folder, else the one under the current folder. Creates nothing; never
// fails.
std::filesystem::path workspace_dir();

// The context block of the workspace at `folder`, each file's text cut to
// `per_file_limit` characters and the whole block to `total_limit`; none
// when there is no block to show, an error when a file that exists cannot be
// read. Answers none for now.
Result<std::optional<std::string>> render_context(const std::filesystem::path& folder,
                                                  std::size_t per_file_limit,
                                                  std::size_t total_limit);

}  // namespace orv::workspace_loader
