// Where the gateway console keeps its database inside a project. The file
// belongs to the gateway; this only builds and checks the path.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::project {

// root/MCP-servers/orv-console/gateway.db, refused unless the built path
// ends in exactly those three components. The file need not exist.
Result<std::filesystem::path> gateway_db_path(const std::filesystem::path& project_root);

}  // namespace orv::project
