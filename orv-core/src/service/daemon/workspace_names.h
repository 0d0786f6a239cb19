// The one name of the workspace's memory page: older installs wrote
// `memory.md`, the page is `MEMORY.md`. Called once at start by the
// workspace refresh; the names are compared byte for byte as the listing
// gives them.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::daemon {

// Renames `<folder>/memory.md` to `MEMORY.md` when the listing shows the
// first and not the second: true when it renamed, false when there was
// nothing to do, or the error of the listing or of the rename.
Result<bool> rename_workspace_memory_md(const std::filesystem::path& folder);

}  // namespace orv::daemon
