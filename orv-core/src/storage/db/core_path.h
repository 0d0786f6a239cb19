// Where a project keeps its core file: the one spelling of its name, so that
// every process opens the same file under the project folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "project/root.h"

namespace orv::db {

inline constexpr std::string_view kCoreDbFileName = "orv-core.db";

// `folder`/orv-core.db; the folder is taken as given (no lookup, no check).
std::filesystem::path core_db_path(const std::filesystem::path& folder);
std::filesystem::path core_db_path(const project::Root& root);

}  // namespace orv::db
