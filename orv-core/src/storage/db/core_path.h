// Where a project keeps its core file, so that every process opens the same
// file under the project folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "channel/root_rule.h"
#include "project/root.h"

namespace orv::db {

// The name itself is spelled in the shared layer, where the project-root
// rule that orv-hook applies too needs it as a marker.
inline constexpr std::string_view kCoreDbFileName = channel::kCoreDbFileName;

// `folder`/orv-core.db; the folder is taken as given (no lookup, no check).
std::filesystem::path core_db_path(const std::filesystem::path& folder);
std::filesystem::path core_db_path(const project::Root& root);

}  // namespace orv::db
