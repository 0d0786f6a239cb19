// The DeepSeek Harness patch list: a YAML list of operations, where this
// system's item is the one with id "memory-orv" inside an "insert" list.
#pragma once

#include <filesystem>
#include <optional>

#include "mcp_install/install.h"
#include "util/error.h"

namespace orv::mcp_install {

// Replaces every "memory-orv" item with the stdio item, or appends
// {"insert": [item]} when there was none.
Result<InstallOutcome> install_dsh(const KnownClient& target, const InstallRequest& request);

// Removes the "memory-orv" items and every operation whose insert list is
// then empty; none when there was no item (or the file is not a list).
Result<std::optional<std::filesystem::path>> uninstall_dsh(const std::filesystem::path& path,
                                                           const std::filesystem::path& working);

}  // namespace orv::mcp_install
