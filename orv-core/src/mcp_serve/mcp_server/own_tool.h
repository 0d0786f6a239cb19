// One of orv's own tools run in this process on a state of its own: the
// core database, and memory.db when a path is given and the file exists
// (it is never created). Used by `call orv-core`, `call-group` and the
// workflow runner's in-process branches.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_server {

// The tool's result; nothing when no own tool has that name.
Result<std::optional<nlohmann::json>> run_own_tool(std::shared_ptr<db::Database> core,
                                                   const std::filesystem::path& memory_db,
                                                   std::string_view tool,
                                                   const nlohmann::json& arguments);

}  // namespace orv::mcp_server
